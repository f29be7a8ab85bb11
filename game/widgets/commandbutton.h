#pragma once

#include <QPushButton>

// A push button of the window in the colour the window gives it, which every desktop style
// shows, with its text in black on it. It shows the focus ring while it has the focus.
class CommandButton : public QPushButton
{
    Q_OBJECT

public:
    CommandButton(const QString &caption, const QColor &colour, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
