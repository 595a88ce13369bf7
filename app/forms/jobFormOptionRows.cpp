// The schema option rows of the plug-in job forms (see jobFormOptionRows.h).
#include "forms/jobFormOptionRows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QSpinBox>

#include "forms/appSchemaRows.h"
#include "xPanelsWidget.h"

namespace {

QString descriptionOf(const QJsonObject &option) {
    return option.value(QStringLiteral("description")).toString();
}

} // namespace

JobFormOptionRows::JobFormOptionRows(QObject *comboFilter, bool combosOpenOnRequest)
    : comboFilter_(comboFilter), combosOpenOnRequest_(combosOpenOnRequest) {}

QWidget *JobFormOptionRows::keep(const QString &name, QWidget *widget) {
    if (widget) widgets_.insert(name, widget);
    return widget;
}

QWidget *JobFormOptionRows::addOptionLineEdit(xPanelSection *section, const QJsonObject &options,
                                              const QString &key, const QString &label,
                                              const QString &placeholder) {
    const QJsonObject option = options.value(key).toObject();
    if (option.isEmpty()) return nullptr;
    QLineEdit *edit = panel_->addLineEdit(section, key, label, QString(), placeholder);
    edit->setToolTip(descriptionOf(option));
    return keep(key, edit);
}

QWidget *JobFormOptionRows::addOptionFolderEdit(xPanelSection *section, const QJsonObject &options,
                                                const QString &key, const QString &label,
                                                const QString &placeholder) {
    const QJsonObject option = options.value(key).toObject();
    if (option.isEmpty()) return nullptr;
    return keep(key, panel_->addFolderEdit(section, key, label, descriptionOf(option), placeholder));
}

QWidget *JobFormOptionRows::addOptionSpinBox(xPanelSection *section, const QJsonObject &options,
                                             const QString &key, const QString &label, int minimum,
                                             int maximum, int value, int width) {
    const QJsonObject option = options.value(key).toObject();
    if (option.isEmpty()) return nullptr;
    return keep(
        key, panel_->addSpinBox(section, key, label, descriptionOf(option), minimum, maximum, value, width));
}

QWidget *JobFormOptionRows::addOptionCheckLine(xPanelSection *section, const QJsonObject &options,
                                               const QString &key, const QString &label) {
    const QJsonObject option = options.value(key).toObject();
    if (option.isEmpty()) return nullptr;
    QCheckBox *box = panel_->addCheckBoxLine(section, key, label, descriptionOf(option));
    box->setChecked(false);
    return keep(key, box);
}

QWidget *JobFormOptionRows::addOptionCombo(xPanelSection *section, const QJsonObject &options,
                                           const QString &key, const QString &label) {
    const QJsonArray items = options.value(key).toObject().value(QStringLiteral("options")).toArray();
    // One choice is no choice: it goes into the request as it is.
    if (items.size() == 1) {
        request_.insert(key, items.at(0).toString());
        return nullptr;
    }
    const QJsonObject values = combosOpenOnRequest_ ? request_ : QJsonObject();
    return keep(key, addSchemaComboBox(section, values, options, key, label, QString(), comboFilter_));
}
