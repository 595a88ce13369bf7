/*
 * Builds a one-row bar whose button click is only passed on as a signal, so nothing closes unless
 * the owner connects to it.
 */
#include "xWindowTitle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

xWindowTitle::xWindowTitle(QWidget *parent) : QWidget(parent), m_caption(new QLabel(this)) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Stretch 1 against the button's default 0 gives the caption the spare width and keeps the
    // button at the row's end.
    layout->addWidget(m_caption, 1);
    auto *close = new QToolButton(this);
    close->setText(QStringLiteral("X"));
    connect(close, &QToolButton::clicked, this, &xWindowTitle::slotCloseButtonPressed);
    layout->addWidget(close);
}

void xWindowTitle::slotCloseButtonPressed() {
    emit sgnClose();
}

void xWindowTitle::setWindowCaption(QString c) {
    m_caption->setText(c);
}
