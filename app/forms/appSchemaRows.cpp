/*
 * Builds form rows by looking up an option's JSON descriptor, asking the section's owner panel to
 * create the widget, and then filling that widget. The schema builders share one gate, a lookup
 * that yields an empty object when a row cannot be made, and they answer null in that case, so
 * callers must test the result. Initial contents go in first and a member of the job description
 * overrides them. The plain text and number rows skip the descriptor and take their texts from the
 * caller.
 */
#include "forms/appSchemaRows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QIntValidator>
#include <QJsonArray>
#include <QLineEdit>
#include <QSpinBox>

#include <cmath>

#include "common/appWindowParts.h"
#include "xPanelsWidget.h"

namespace {

// The option's descriptor; empty when the section cannot take a row or the option has none.
QJsonObject descriptorOf(xPanelSection *section, const QJsonObject &options, const QString &name) {
    if (!section || !section->owner) return QJsonObject();
    return options.value(name).toObject();
}

// The text a line edit shows for a value of the job description.
QString valueText(const QJsonValue &value) {
    // JSON has a single number type, so whole numbers must be recognised here: 3.0000000000000004
    // shows as "3", while 0.5 is too far from its nearest whole number 1 and shows as "0.500000".
    if (value.isDouble()) {
        const double number = value.toDouble();
        const double nearest = std::round(number);
        // Whole within a relative 1e-12; a number past the 64-bit range keeps the "%f" form.
        if (std::fabs(nearest) < 9.2e18 &&
            std::fabs(nearest - number) * 1e12 <= std::min(std::fabs(number), std::fabs(nearest)))
            return QString::number(qint64(nearest));
        return QString::asprintf("%f", number);
    }
    if (value.isString()) {
        const QString text = value.toString();
        // Separators change only when the text names something that exists at this moment, so an
        // ordinary text containing "/" is shown unaltered.
        return QFileInfo::exists(text) ? QDir::toNativeSeparators(text) : text;
    }
    // Booleans, nulls, arrays and objects have no text form here and leave the edit empty.
    return QString();
}

void installFilter(QObject *widget, QObject *eventFilter) {
    if (eventFilter) widget->installEventFilter(eventFilter);
}

} // namespace

QComboBox *addSchemaComboBox(xPanelSection *section, const QJsonObject &values, const QJsonObject &options,
                             const QString &name, const QString &labelText, const QString &preferred,
                             QObject *eventFilter) {
    const QJsonObject descriptor = descriptorOf(section, options, name);
    // An option present with an empty object counts the same as a missing option.
    if (descriptor.isEmpty()) return nullptr;
    QComboBox *combo = section->owner->addComboBox(section, name, labelText,
                                                   descriptor.value("description").toString(), 200);
    for (const QJsonValue &item : descriptor.value("options").toArray())
        combo->addItem(item.toString());
    // Sorting precedes the selection so that the index found below belongs to the final order; a
    // preferred text appended afterwards stays last.
    sortComboBoxItems(combo);
    if (!preferred.isEmpty()) {
        const int index = combo->findText(preferred, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0) {
            combo->setCurrentIndex(index);
        } else {
            combo->addItem(preferred);
            combo->setCurrentIndex(combo->count() - 1);
        }
    }
    installFilter(combo, eventFilter);
    if (values.contains(name)) {
        const int index =
            combo->findText(values.value(name).toString(), Qt::MatchExactly | Qt::MatchCaseSensitive);
        // Unlike the preferred text, a job value that is not in the list is not appended, and the
        // selection made above stays.
        if (index >= 0) combo->setCurrentIndex(index);
    }
    return combo;
}

QLineEdit *addSchemaLineEdit(xPanelSection *section, const QJsonObject &values, const QJsonObject &options,
                             const QString &name, const QString &labelText, const QString &hint,
                             QObject *eventFilter) {
    const QJsonObject descriptor = descriptorOf(section, options, name);
    if (descriptor.isEmpty()) return nullptr;
    QLineEdit *edit = section->owner->addLineEdit(section, name, labelText,
                                                  descriptor.value("description").toString(), hint);
    installFilter(edit, eventFilter);
    // A member that is present but null still counts as contained and sets an empty text.
    if (values.contains(name)) edit->setText(valueText(values.value(name)));
    return edit;
}

QLineEdit *addSchemaFolderEdit(xPanelSection *section, const QJsonObject &values, const QJsonObject &options,
                               const QString &name, const QString &labelText, const QString &hint,
                               const QString &initialText, QObject *eventFilter) {
    const QJsonObject descriptor = descriptorOf(section, options, name);
    if (descriptor.isEmpty()) return nullptr;
    QLineEdit *edit = section->owner->addFolderEdit(section, name, labelText,
                                                    descriptor.value("description").toString(), hint);
    edit->setText(initialText);
    installFilter(edit, eventFilter);
    // The member replaces the initial text even when it is not a string, in which case the edit
    // ends up empty. Separators are converted here without checking that the folder exists.
    if (values.contains(name)) edit->setText(QDir::toNativeSeparators(values.value(name).toString()));
    return edit;
}

QSpinBox *addSchemaSpinBox(xPanelSection *section, const QJsonObject &options, const QString &name,
                           const QString &labelText, int minimum, int maximum, int value, int width) {
    const QJsonObject descriptor = descriptorOf(section, options, name);
    if (descriptor.isEmpty()) return nullptr;
    // The start value comes from the caller; this builder takes no job description.
    return section->owner->addSpinBox(section, name, labelText, descriptor.value("description").toString(),
                                      minimum, maximum, value, width);
}

QCheckBox *addSchemaCheckLine(xPanelSection *section, const QJsonObject &options, const QString &name,
                              const QString &labelText) {
    const QJsonObject descriptor = descriptorOf(section, options, name);
    if (descriptor.isEmpty()) return nullptr;
    QCheckBox *box =
        section->owner->addCheckBoxLine(section, name, labelText, descriptor.value("description").toString());
    box->setChecked(false);
    return box;
}

void addTextRow(xPanelSection *section, const QString &name, const QString &labelText,
                const QString &description, const QString &hint, const QString &text, bool readOnly) {
    // Only the panel is required here, so these rows can show facts that have no option in the
    // schema.
    if (!section || !section->owner) return;
    QLineEdit *edit = section->owner->addLineEdit(section, name, labelText, description, hint);
    edit->setText(text);
    edit->setReadOnly(readOnly);
}

void addNumberRow(xPanelSection *section, const QString &name, const QString &labelText,
                  const QString &description, const QString &hint, uint32_t value, bool readOnly) {
    if (!section || !section->owner) return;
    QLineEdit *edit = section->owner->addLineEdit(section, name, labelText, description, hint);
    // The cast decides what is shown: 4294967295 appears as -1.
    edit->setText(QString::number(int32_t(value)));
    edit->setReadOnly(readOnly);
    // The edit is the validator's parent and deletes it. Without an explicit range the validator
    // accepts the whole int range, which includes the negative numbers the cast can produce.
    edit->setValidator(new QIntValidator(edit));
}
