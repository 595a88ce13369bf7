// Rows of a job form built from the option descriptors of an application
// template schema ("generalOptions" or "specificOptions") and filled from
// the job description a plug-in sent: a combo box of an option's allowed
// values, a line edit, a folder edit, a spin box, a check box line, and plain
// text and number rows. Each row is named after its option, so the panel's
// value export writes it back under that name. A section without an owner
// panel gets no row. The one builder of schema rows: the job forms' option
// rows (forms/jobFormOptionRows.h) are made here too. GUI thread only.
#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QObject;
class QSpinBox;
struct xPanelSection;

// A combo box of the descriptor's "options" (sorted by text) with the
// preferred text selected (appended when it is not an item), then the
// values member's text when it is an item. Null without a descriptor.
QComboBox *addSchemaComboBox(xPanelSection *section, const QJsonObject &values, const QJsonObject &options,
                             const QString &name, const QString &labelText, const QString &preferred,
                             QObject *eventFilter);
// A line edit holding the values member: a whole number as an integer, any
// other number as "%f", a text naming an existing path in native separators,
// any other text as it is. Null without a descriptor.
QLineEdit *addSchemaLineEdit(xPanelSection *section, const QJsonObject &values, const QJsonObject &options,
                             const QString &name, const QString &labelText, const QString &hint,
                             QObject *eventFilter);
// A folder row holding the initial text, or the values member in native separators.
QLineEdit *addSchemaFolderEdit(xPanelSection *section, const QJsonObject &values, const QJsonObject &options,
                               const QString &name, const QString &labelText, const QString &hint,
                               const QString &initialText, QObject *eventFilter);
// A spin box of the range and value, the descriptor's "description" as its tooltip. Null without a
// descriptor.
QSpinBox *addSchemaSpinBox(xPanelSection *section, const QJsonObject &options, const QString &name,
                           const QString &labelText, int minimum, int maximum, int value, int width);
// An unchecked box on a line of its own, the descriptor's "description" as its tooltip. Null without a
// descriptor.
QCheckBox *addSchemaCheckLine(xPanelSection *section, const QJsonObject &options, const QString &name,
                              const QString &labelText);
void addTextRow(xPanelSection *section, const QString &name, const QString &labelText,
                const QString &description, const QString &hint, const QString &text, bool readOnly);
// The value is shown as a signed 32-bit number; the edit takes integers only.
void addNumberRow(xPanelSection *section, const QString &name, const QString &labelText,
                  const QString &description, const QString &hint, uint32_t value, bool readOnly);
