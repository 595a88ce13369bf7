// The table model's column layout file, the column chooser step and the
// header translation. The file is a few lines of digits: the model's column
// count, then the field id of every column to show; it is replaced whole
// through a temporary file, so a failed write leaves the previous layout.
#include "CTableViewModel.h"

#include "DialogSelectColumns.h"
#include "KivraneFile.h"
#include "KivranePaths.h"
#include "uiTranslation.h"

namespace {

QString decimal(uint32_t value) {
    return QString::asprintf("%u", value);
}

// The file's lines; none for a missing, unreadable or empty file.
QStringList layoutLines(const QString &path) {
    const QString text = QString::fromStdString(kivFileReadText(path.toStdString()));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast(); // after the last line break
    return lines;
}

} // namespace

void CTableViewModel::translateHeaders() {
    if (!translationLoaded()) return;
    for (TableViewColumn *column : columns_) {
        if (column->header.isEmpty()) continue;
        const std::string key = column->header.toStdString();
        if (hasTranslation(key))
            column->header = QString::fromStdString(translateText(key));
        else
            untranslatedTexts.append(column->header);
    }
}

void CTableViewModel::loadLayout() {
    if (layoutPath_.isEmpty()) return;
    const QStringList lines = layoutLines(layoutPath_);
    if (lines.isEmpty()) {
        for (int col = 0; col < columns_.size(); ++col)
            if (!(columns_.at(col)->flags & TABLE_COLUMN_FIXED) && view_)
                view_->setColumnHidden(col, columns_.at(col)->hidden);
    } else if (lines.first() != decimal(uint32_t(columns_.size()))) {
        // Written for another set of columns: the defaults apply from the next load on.
        kivFileRemove(layoutPath_.toStdString().c_str());
        return;
    } else {
        const QStringList shown = lines.mid(1);
        for (int col = 0; col < columns_.size(); ++col) {
            TableViewColumn *column = columns_.at(col);
            if (!(column->flags & TABLE_COLUMN_FIXED)) column->hidden = true;
            if (shown.contains(decimal(column->fieldId))) column->hidden = false;
            if (view_ && (!(column->flags & TABLE_COLUMN_FIXED) || !column->hidden))
                view_->setColumnHidden(col, column->hidden);
        }
    }
    if (view_) sizeColumnsToContents();
}

void CTableViewModel::selectColumns() {
    QList<SelectColumnEntry> offered, shown;
    for (const TableViewColumn *column : columns_) {
        if ((column->flags & TABLE_COLUMN_FIXED) || column->header.isEmpty()) continue;
        offered.append({column->header, column->tooltip});
        if (!column->hidden) shown.append({column->header, column->tooltip});
    }
    DialogSelectColumns dialog(offered, shown, view_);
    if (dialog.exec() != QDialog::Accepted || layoutPath_.isEmpty()) return;

    const QStringList chosen = dialog.displayedColumnTitles();
    QString text = decimal(uint32_t(columns_.size())) + QLatin1Char('\n');
    for (const TableViewColumn *column : columns_) {
        const QString title = DialogSelectColumns::singleLineTitle(column->header);
        for (const QString &choice : chosen)
            if (choice == title) text += decimal(column->fieldId) + QLatin1Char('\n');
    }
    kivFileWriteText(layoutPath_.toStdString(), text.toStdString());
    loadLayout();
}
