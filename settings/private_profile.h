#pragma once

#include <QByteArray>
#include <optional>

namespace tl::profile {

// The private-profile text format of INI files, as pure functions over the file's bytes:
// "[section]" header lines, "key=value" lines, anything else (comments, blank lines, lines of
// other programs) kept as it is. Section and key names are matched case-insensitively (ASCII),
// with blanks around names and values ignored; the first matching section and key win. Lines end
// in LF or CR LF; a rewritten file keeps the line ends it had.

// The value of `key` in `section`, or nothing when the section or the key is not there. The value
// is the text after the first "=", blanks at both ends removed.
std::optional<QByteArray> ReadKey(const QByteArray& text, const QByteArray& section,
                                  const QByteArray& key);

// Whether a write of this key can be represented: the section and key names are not empty after
// trimming, hold no line break, the key holds no "=" and the section no "]"; the value holds no
// line break. Anything else could split into lines of its own and change other keys.
bool IsWritable(const QByteArray& section, const QByteArray& key, const QByteArray& value);

// `text` with `key` in `section` set to `value`: an existing key line is replaced in place, a new
// key goes after the last key line of the section, a new section goes at the end of the text.
// Every other line stays as it was, in its order. Returns nothing when !IsWritable(...).
std::optional<QByteArray> WriteKey(const QByteArray& text, const QByteArray& section,
                                   const QByteArray& key, const QByteArray& value);

}  // namespace tl::profile
