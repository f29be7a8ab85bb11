# The Debian packages that build, run and test the game, sourced from the top
# of the repository. debian/control names them once: its Build-Depends (those
# marked <!nocheck> are the tests') and the game's Depends.

# The package names in a field of debian/control, without versions,
# alternatives or substitutions; with "tests", only the tests' build
# dependencies, with "build" all others. debhelper-compat is left out: only
# the Debian package's build needs debhelper.
control_packages() {
    awk -v field="$1" -v only="${2:-}" '
        /^[^ \t]/ { inside = index($0, field ":") == 1; if (inside) value = substr($0, length(field) + 2) }
        /^[ \t]/ && inside { value = value " " $0 }
        END {
            n = split(value, entries, ",")
            for (i = 1; i <= n; i++) {
                entry = entries[i]
                tests = entry ~ /<!nocheck>/
                sub(/\|.*/, "", entry)
                split(entry, words, " ")
                name = words[1]
                if (name == "" || name ~ /^\$\{/ || name == "debhelper-compat") continue
                if ((only == "tests" && !tests) || (only == "build" && tests)) continue
                printf "%s ", name
            }
        }' debian/control
}

# g++ and make come from build-essential, which Debian's builders always have.
BUILD_PACKAGES="g++ make $(control_packages Build-Depends build) $(control_packages Depends)"
TEST_PACKAGES=$(control_packages Build-Depends tests)
# What only the test command uses: the build with clang's sanitizers.
CHECK_PACKAGES="clang libclang-rt-14-dev"
# And what makes and checks the Debian package, besides its Build-Depends.
PACKAGE_PACKAGES="build-essential dpkg-dev lintian"
