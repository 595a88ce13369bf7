/*
 * Writes numbers with grouped digits.
 */
#include "uiFormat.h"

QString formatThousands(uint64_t value) {
    const QString digits = QString::number(static_cast<qulonglong>(value));
    QString text;
    text.reserve(digits.size() + digits.size() / 3);
    for (int i = 0; i < digits.size(); ++i) {
        // For 1234567 this holds at i = 1 and 4, with 6 and 3 digits left.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text.append(QLatin1Char(','));
        }
        text.append(digits.at(i));
    }
    return text;
}
