// The clickable title bar of one option-panel section: a checkable button
// that hides and shows the section's body. GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

class QPushButton;

// Style sheet given to every title button created after the call; shared by
// all panels of the process, empty at start.
void setPanelTitleStyle(const QString &style);
QString panelTitleStyle();

class xPanelTitle : public QWidget {
    Q_OBJECT
  public:
    // Flag bits of a section: kFixed keeps the body as it is (the button is
    // disabled); kCollapsed starts with the body hidden and the button checked.
    static constexpr int kFixed = 1;
    static constexpr int kCollapsed = 4;

    // The body is the section's content; it is shown and hidden, never owned.
    xPanelTitle(QWidget *parent, QWidget *body, const QString &title, int flags);

  public slots:
    void slotTriggerPanel();

  private:
    QWidget *m_body;
};
