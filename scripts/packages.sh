# The Debian packages that build and run the game.
BUILD_PACKAGES="cmake g++ make pkg-config qt6-base-dev qt6-svg-dev libacl1-dev libattr1-dev fonts-ipafont-gothic"
# And those the tests need.
TEST_PACKAGES="desktop-file-utils appstream strace clang libclang-rt-14-dev xvfb libx11-dev libxtst-dev locales x11-xkb-utils dosfstools exfatprogs exfat-fuse python3-pyatspi at-spi2-core dbus-daemon"
# And those that make and check the Debian package.
PACKAGE_PACKAGES="dpkg-dev file lintian"
