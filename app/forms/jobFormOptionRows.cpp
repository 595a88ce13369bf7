// The schema option rows of the plug-in job forms (see jobFormOptionRows.h),
// each made by the schema-row builder (appSchemaRows.h).
#include "forms/jobFormOptionRows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QSpinBox>

#include "forms/appSchemaRows.h"
#include "xPanelsWidget.h"

namespace {

// A missing key or a description that isn't text gives an empty string, and Qt shows no tooltip
// for that.
QString descriptionOf(const QJsonObject &option) {
    return option.value(QStringLiteral("description")).toString();
}

} // namespace

JobFormOptionRows::JobFormOptionRows(QObject *comboFilter, bool combosOpenOnRequest)
    : comboFilter_(comboFilter), combosOpenOnRequest_(combosOpenOnRequest) {}

QWidget *JobFormOptionRows::keep(const QString &name, QWidget *widget) {
    // A null widget is never entered, so rowWidget() gives null both for a row that was not built
    // and for a name never used. Keeping a second widget under the same name replaces the first in
    // the map.
    if (widget) widgets_.insert(name, widget);
    return widget;
}

QWidget *JobFormOptionRows::addOptionLineEdit(xPanelSection *section, const QJsonObject &options,
                                              const QString &key, const QString &label,
                                              const QString &placeholder) {
    // The empty object stands where addOptionCombo() passes its values: the request's own value
    // for this key is not handed to the builder.
    QLineEdit *edit = addSchemaLineEdit(section, QJsonObject(), options, key, label, placeholder, nullptr);
    // The option's description is the edit's tooltip, in place of its placeholder.
    if (edit) edit->setToolTip(descriptionOf(options.value(key).toObject()));
    return keep(key, edit);
}

QWidget *JobFormOptionRows::addOptionFolderEdit(xPanelSection *section, const QJsonObject &options,
                                                const QString &key, const QString &label,
                                                const QString &placeholder) {
    return keep(key, addSchemaFolderEdit(section, QJsonObject(), options, key, label, placeholder, QString(),
                                         nullptr));
}

QWidget *JobFormOptionRows::addOptionSpinBox(xPanelSection *section, const QJsonObject &options,
                                             const QString &key, const QString &label, int minimum,
                                             int maximum, int value, int width) {
    return keep(key, addSchemaSpinBox(section, options, key, label, minimum, maximum, value, width));
}

QWidget *JobFormOptionRows::addOptionCheckLine(xPanelSection *section, const QJsonObject &options,
                                               const QString &key, const QString &label) {
    return keep(key, addSchemaCheckLine(section, options, key, label));
}

QWidget *JobFormOptionRows::addOptionCombo(xPanelSection *section, const QJsonObject &options,
                                           const QString &key, const QString &label) {
    // A missing key, or an option without an "options" array, gives an empty array here; that is
    // not the single-choice case, so it goes on to the builder.
    const QJsonArray items = options.value(key).toObject().value(QStringLiteral("options")).toArray();
    // One choice is no choice: it goes into the request as it is.
    if (items.size() == 1) {
        // This overwrites a value the request already had under the key. Nothing is kept in
        // widgets_, so rowWidget(key) is null and the choice can be read only from request().
        request_.insert(key, items.at(0).toString());
        return nullptr;
    }
    // Without combosOpenOnRequest_ the builder gets no values, so the request's choice can't reach
    // the combo.
    const QJsonObject values = combosOpenOnRequest_ ? request_ : QJsonObject();
    return keep(key, addSchemaComboBox(section, values, options, key, label, QString(), comboFilter_));
}
