#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace tl {

// A whole number from low to high: the range is checked before the conversion, which is
// undefined beyond every integer. False (out unchanged) for anything else.
bool WholeNumber(const QJsonValue& v, int low, int high, int& out);

// The field key of a scenario object, when present, as WholeNumber reads it; otherwise false with
// *error saying "<where><key> must be a whole number from <low> to <high>".
bool IntegerField(const QJsonObject& o, const char* key, int& out, int low, int high,
                  const QString& where, QString* error);

}  // namespace tl
