// The option rows of the plug-in job forms that build their rows from an
// application template's option schema (After Effects, KeyShot). A row is
// built only when the options hold a non-empty object under its key, shows
// the option's "description" as its help and is kept under the key, where
// the form's submission reads it. A combo of one choice builds no row: the
// choice goes into the request as it is. GUI thread only.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

class QObject;
class QWidget;
class xPanelsWidget;
struct xPanelSection;

class JobFormOptionRows {
  public:
    const QJsonObject &request() const { return request_; }
    // The row widgets by option key or fixed name; null for a row not built.
    QWidget *rowWidget(const QString &name) const { return widgets_.value(name); }

  protected:
    // `comboFilter` receives the combos' events; with `combosOpenOnRequest`
    // a combo opens on the request's choice.
    JobFormOptionRows(QObject *comboFilter, bool combosOpenOnRequest);
    ~JobFormOptionRows() = default;
    JobFormOptionRows(const JobFormOptionRows &) = delete;
    JobFormOptionRows &operator=(const JobFormOptionRows &) = delete;

    // Enters a built row under the name; null passes through.
    QWidget *keep(const QString &name, QWidget *widget);
    // Sorted by text.
    QWidget *addOptionCombo(xPanelSection *section, const QJsonObject &options, const QString &key,
                            const QString &label);
    QWidget *addOptionLineEdit(xPanelSection *section, const QJsonObject &options, const QString &key,
                               const QString &label, const QString &placeholder);
    // An unchecked box.
    QWidget *addOptionCheckLine(xPanelSection *section, const QJsonObject &options, const QString &key,
                                const QString &label);
    QWidget *addOptionFolderEdit(xPanelSection *section, const QJsonObject &options, const QString &key,
                                 const QString &label, const QString &placeholder);
    QWidget *addOptionSpinBox(xPanelSection *section, const QJsonObject &options, const QString &key,
                              const QString &label, int minimum, int maximum, int value, int width);

    xPanelsWidget *panel_ = nullptr; // the form's, set before any row is built
    QJsonObject request_;
    QMap<QString, QWidget *> widgets_;

  private:
    QObject *comboFilter_;
    bool combosOpenOnRequest_;
};
