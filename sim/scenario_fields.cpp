/*
 * Shared checks for the whole-number fields of scenario objects: IntegerField skips an absent key
 * and otherwise reports, with its key and range, any value WholeNumber rejects.
 */
#include "sim/scenario_fields.h"

#include <cmath>

namespace tl {

bool WholeNumber(const QJsonValue& v, int low, int high, int& out) {
    const double d = v.toDouble(-1e300);
    if (!v.isDouble() || !(d >= low && d <= high) || d != std::floor(d)) return false;
    out = static_cast<int>(d);
    return true;
}

bool IntegerField(const QJsonObject& o, const char* key, int& out, int low, int high,
                  const QString& where, QString* error) {
    // An absent key keeps out's default.
    if (!o.contains(QLatin1String(key))) return true;
    if (WholeNumber(o.value(QLatin1String(key)), low, high, out)) return true;
    if (error)
        *error = where + QStringLiteral("%1 must be a whole number from %2 to %3")
                             .arg(QLatin1String(key))
                             .arg(low)
                             .arg(high);
    return false;
}

}  // namespace tl
