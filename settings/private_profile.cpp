#include "settings/private_profile.h"

#include <QList>

namespace tl::profile {

namespace {

// One line of the text without its line end, and where it lies in the text.
struct Line {
    qsizetype begin = 0;
    qsizetype end = 0;   // end of the content, before CR LF / LF
    qsizetype next = 0;  // start of the following line
    QByteArray content;
};

QList<Line> SplitLines(const QByteArray& text) {
    QList<Line> lines;
    qsizetype pos = 0;
    while (pos < text.size()) {
        Line line;
        line.begin = pos;
        qsizetype lf = text.indexOf('\n', pos);
        line.next = lf < 0 ? text.size() : lf + 1;
        line.end = lf < 0 ? text.size() : lf;
        if (line.end > line.begin && text.at(line.end - 1) == '\r') --line.end;
        line.content = text.mid(line.begin, line.end - line.begin);
        lines.append(line);
        pos = line.next;
    }
    return lines;
}

bool SameName(const QByteArray& a, const QByteArray& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The section name of a header line "[name]", or nothing for any other line.
std::optional<QByteArray> SectionOf(const QByteArray& content) {
    const QByteArray t = content.trimmed();
    if (!t.startsWith('[')) return std::nullopt;
    const qsizetype close = t.indexOf(']');
    if (close < 0) return std::nullopt;
    return t.mid(1, close - 1).trimmed();
}

bool IsComment(const QByteArray& content) {
    const QByteArray t = content.trimmed();
    return t.startsWith(';') || t.startsWith('#');
}

// Key and value of a "key=value" line, or nothing for any other line.
std::optional<std::pair<QByteArray, QByteArray>> KeyOf(const QByteArray& content) {
    if (IsComment(content)) return std::nullopt;
    const qsizetype eq = content.indexOf('=');
    if (eq < 0) return std::nullopt;
    return std::make_pair(content.left(eq).trimmed(), content.mid(eq + 1).trimmed());
}

bool HasLineBreak(const QByteArray& s) {
    return s.contains('\n') || s.contains('\r');
}

}  // namespace

std::optional<QByteArray> ReadKey(const QByteArray& text, const QByteArray& section,
                                  const QByteArray& key) {
    const QByteArray wantSection = section.trimmed();
    const QByteArray wantKey = key.trimmed();
    bool inSection = false;
    bool seenSection = false;
    for (const Line& line : SplitLines(text)) {
        if (const auto name = SectionOf(line.content)) {
            // Only the first section of a name counts, as with the system's own routines.
            if (inSection) return std::nullopt;
            inSection = !seenSection && SameName(*name, wantSection);
            seenSection = seenSection || inSection;
            continue;
        }
        if (!inSection) continue;
        if (const auto kv = KeyOf(line.content); kv && SameName(kv->first, wantKey)) {
            return kv->second;
        }
    }
    return std::nullopt;
}

bool IsWritable(const QByteArray& section, const QByteArray& key, const QByteArray& value) {
    const QByteArray s = section.trimmed();
    const QByteArray k = key.trimmed();
    if (s.isEmpty() || k.isEmpty()) return false;
    if (HasLineBreak(s) || HasLineBreak(k) || HasLineBreak(value)) return false;
    if (s.contains(']') || k.contains('=')) return false;
    // A key that reads as a comment or a header could never be read back.
    if (IsComment(k) || k.startsWith('[')) return false;
    return true;
}

std::optional<QByteArray> WriteKey(const QByteArray& text, const QByteArray& section,
                                   const QByteArray& key, const QByteArray& value) {
    if (!IsWritable(section, key, value)) return std::nullopt;
    const QByteArray wantSection = section.trimmed();
    const QByteArray wantKey = key.trimmed();
    const QByteArray newLine = wantKey + '=' + value.trimmed();
    const QByteArray eol = text.contains("\r\n") ? QByteArray("\r\n") : QByteArray("\n");

    const QList<Line> lines = SplitLines(text);
    qsizetype headerIndex = -1;
    qsizetype lastKeyIndex = -1;  // last key line of the section, or its header
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& content = lines[i].content;
        if (const auto name = SectionOf(content)) {
            if (headerIndex >= 0) break;
            if (SameName(*name, wantSection)) headerIndex = lastKeyIndex = i;
            continue;
        }
        if (headerIndex < 0) continue;
        if (const auto kv = KeyOf(content)) {
            if (SameName(kv->first, wantKey)) {
                QByteArray out = text;
                out.replace(lines[i].begin, lines[i].end - lines[i].begin, newLine);
                return out;
            }
            lastKeyIndex = i;
        }
    }

    QByteArray out = text;
    if (headerIndex < 0) {
        // A new section at the end, after the last line's end.
        if (!out.isEmpty() && !out.endsWith('\n')) out += eol;
        out += '[' + wantSection + ']' + eol + newLine + eol;
        return out;
    }
    // A new key after the section's last key line, so blank lines and comments that lead into
    // the next section stay with it.
    const Line& after = lines[lastKeyIndex];
    if (after.next == after.end) {
        // The last line of the text, without a line end.
        out.insert(after.end, eol + newLine + eol);
    } else {
        out.insert(after.next, newLine + eol);
    }
    return out;
}

}  // namespace tl::profile
