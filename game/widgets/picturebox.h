#pragma once

#include <QLabel>

enum class CellImage { Door, Creature, Saved };

// A picture box: shows one of the three images and reports clicks. Qt has no
// such control; a framed QLabel that catches the mouse behaves the same.
class PictureBox : public QLabel
{
    Q_OBJECT

public:
    explicit PictureBox(QWidget *parent = nullptr);

    CellImage image() const { return m_image; }
    void setImage(CellImage image, const QPixmap &pixmap);
    // Shows what holder shows.
    void showImageOf(const PictureBox *holder) { setImage(holder->image(), holder->pixmap()); }
    // The key that hits this cell, named to screen readers with what the cell shows.
    void setKeyName(const QString &key);
    // What the cell shows, in words.
    QString imageName() const;
    // What the cell shows and its key, as screen readers hear it.
    QString description() const;

signals:
    // A left-button press, once for each physical press, those of a double click included.
    void clicked();
    // The cell shows another image.
    void imageChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void descriptionChanged();
    void tellDescriptionChanged();

    CellImage m_image = CellImage::Door;
    QString m_keyName;
    bool m_descriptionUntold = false; // changed while focused, not yet told to screen readers
};
