// The .aepx writer and stream reader (see aeProjectXml.h). The rules below
// are those of QDomDocument's own writer: an element or comment is indented
// unless a text node stands before it and ends its line unless one follows;
// attribute values escape quotes, '<', '&', "]]>" and the line characters;
// text escapes '<', '&', "]]>" and carriage returns; a character the
// document's codec cannot encode becomes a character reference. The stream
// reader never trusts the bytes it reads: every length is bounded by the
// buffer's end, and whatever it does not know it declines.
#include "forms/aeProjectXml.h"

#include <QDomDocument>
#include <QDomNamedNodeMap>
#include <QDomNode>
#include <QHash>
#include <QRegularExpression>
#include <QStringView>
#include <QTextCodec>

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// Compared with QTextCodec::mibEnum(). A document in another encoding is left to QDomDocument's
// own writer.
constexpr int kUtf8Mib = 106;

// Recurses over the nodes of a document and appends to a string that the caller owns. When node()
// gives up part-way the text already appended stays there, so the caller has to drop it and write
// the whole document another way.
class XmlWriter {
  public:
    XmlWriter(std::string *out, QTextCodec *codec, int indent) : out_(*out), codec_(codec), indent_(indent) {}

    // False for a node this writer does not cover; the output is then incomplete.
    bool node(const QDomNode &node, int depth) {
        switch (node.nodeType()) {
        case QDomNode::ElementNode:
            return element(node.toElement(), depth);
        case QDomNode::TextNode:
            // The flags are quotes, line characters and carriage returns. Inside an element a
            // quote stands as it is in text; line feeds and tabs stay, while a carriage return
            // becomes a reference, as a parser would otherwise read it back as a line feed.
            escaped(node.nodeValue(), !node.parentNode().isElement(), false, true);
            return true;
        case QDomNode::CDATASectionNode:
            out_.append("<![CDATA[");
            raw(node.nodeValue());
            out_.append("]]>");
            return true;
        case QDomNode::CommentNode: {
            const QString value = node.nodeValue();
            if (!afterText(node)) spaces(depth);
            out_.append("<!--");
            raw(value);
            // A comment must not end in "--->".
            if (value.endsWith(QLatin1Char('-'))) out_.push_back(' ');
            out_.append("-->");
            if (!beforeText(node)) out_.push_back('\n');
            return true;
        }
        // Takes neither indentation nor notice of its neighbours: it always ends its line, even
        // before text.
        case QDomNode::ProcessingInstructionNode:
            out_.append("<?");
            raw(node.nodeName());
            out_.push_back(' ');
            raw(node.nodeValue());
            out_.append("?>\n");
            return true;
        // One uncovered node anywhere makes the whole walk fail, and aeProjectXmlBytes() then
        // falls back to QDomDocument::toByteArray().
        default:
            return false;
        }
    }

    // Lets AeProjectStream::write() escape a new path by the same rules as element() does, so "a &
    // b" goes out as "a &amp; b".
    void attributeValue(const QString &value) { escaped(value, true, true, false); }

  private:
    // False for a first child, which is therefore indented.
    static bool afterText(const QDomNode &node) {
        const QDomNode previous = node.previousSibling();
        return !previous.isNull() && previous.isText();
    }
    static bool beforeText(const QDomNode &node) {
        const QDomNode next = node.nextSibling();
        return !next.isNull() && next.isText();
    }

    bool element(const QDomElement &element, int depth) {
        // Only bare names are written here, never a namespace declaration, so an element or
        // attribute that has a namespace or a prefix is declined.
        if (!element.namespaceURI().isNull() || !element.prefix().isEmpty()) return false;
        const QString name = element.tagName();
        if (!afterText(element)) spaces(depth);
        out_.push_back('<');
        raw(name);
        const QDomNamedNodeMap attributes = element.attributes();
        // The map's own order is the output order. StreamReader::hashOrder() reproduces it, so the
        // two have to stay in step.
        for (int i = 0, count = attributes.length(); i < count; ++i) {
            const QDomNode attribute = attributes.item(i);
            if (!attribute.namespaceURI().isNull() || !attribute.prefix().isEmpty()) return false;
            out_.push_back(' ');
            raw(attribute.nodeName());
            out_.append("=\"");
            escaped(attribute.nodeValue(), true, true, false);
            out_.push_back('"');
        }
        const QDomNode first = element.firstChild();
        if (first.isNull()) {
            out_.append("/>");
        } else {
            out_.push_back('>');
            // White space beside text would become part of that text, so the line break after the
            // start tag and the indentation before the end tag are left out where the first or the
            // last child is text. With indent 1, an element at depth 0 holding one empty element
            // gives three lines, the middle one indented by one space.
            if (!first.isText()) out_.push_back('\n');
            for (QDomNode child = first; !child.isNull(); child = child.nextSibling())
                if (!node(child, depth + 1)) return false;
            if (!element.lastChild().isText()) spaces(depth);
            out_.append("</");
            raw(name);
            out_.push_back('>');
        }
        if (!beforeText(element)) out_.push_back('\n');
        return true;
    }

    void spaces(int depth) {
        if (indent_ > 0) out_.append(size_t(depth) * size_t(indent_), ' ');
    }

    // Written as it stands: ASCII byte by byte, other runs through one UTF-8
    // conversion each, which keeps a surrogate pair together.
    void raw(const QString &text) {
        const QChar *data = text.constData();
        const int size = text.size();
        for (int i = 0; i < size;) {
            if (data[i].unicode() < 0x80) {
                out_.push_back(char(data[i].unicode()));
                ++i;
                continue;
            }
            // The run is converted as a whole because a character beyond the first plane takes two
            // QChars, and half a pair has no UTF-8 form.
            const int start = i;
            while (i < size && data[i].unicode() >= 0x80)
                ++i;
            utf8(data + start, i - start);
        }
    }

    void utf8(const QChar *data, int size) {
        const QByteArray bytes = QStringView(data, size).toUtf8();
        out_.append(bytes.constData(), size_t(bytes.size()));
    }

    // Gives lower-case hexadecimal without leading zeros: a carriage return (13) becomes &#xd; and
    // a tab &#x9;. StreamReader::escape() spells these out as literals, so both must change
    // together.
    void reference(ushort code) {
        out_.append("&#x");
        out_.append(QByteArray::number(code, 16).constData());
        out_.push_back(';');
    }

    static bool plain(ushort c, bool quotes, bool lineCharacters, bool carriageReturns) {
        // '>' is never plain, because whether it needs an escape depends on the two characters
        // before it; escaped() looks at them.
        if (c >= 0x80 || c == '<' || c == '&' || c == '>') return false;
        if (c == '"') return !quotes;
        if (c == '\r') return !lineCharacters && !carriageReturns;
        if (c == '\n' || c == '\t') return !lineCharacters;
        return true;
    }

    // Alternates between runs that are copied whole and single characters that need a decision.
    // Each turn of the loop moves `i` forward by at least one, also for a character the codec
    // cannot encode.
    void escaped(const QString &text, bool quotes, bool lineCharacters, bool carriageReturns) {
        const QChar *data = text.constData();
        const int size = text.size();
        for (int i = 0; i < size;) {
            // A run of ASCII that needs no escape goes out in one piece.
            int end = i;
            while (end < size && plain(data[end].unicode(), quotes, lineCharacters, carriageReturns))
                ++end;
            if (end > i) {
                // The string is grown once and filled in place. The run holds at least one
                // character here, so &out_[at] is a valid position.
                const size_t at = out_.size();
                out_.resize(at + size_t(end - i));
                for (char *to = &out_[at]; i < end; ++i)
                    *to++ = char(data[i].unicode());
                continue;
            }
            const ushort c = data[i].unicode();
            if (c >= 0x80) {
                // The run ends at the first character the codec cannot encode. When that is the
                // very first one, the run is empty and the character goes out as a reference
                // instead.
                const int start = i;
                while (i < size && data[i].unicode() >= 0x80 && codec_->canEncode(data[i]))
                    ++i;
                if (i > start) {
                    utf8(data + start, i - start);
                } else {
                    reference(c);
                    ++i;
                }
                continue;
            }
            // What reaches this chain is ASCII that plain() refused. A '>' is escaped only after
            // two closing brackets, looked up in the source text and not in the output: "a]]>b"
            // gives "a]]&gt;b", while "a>b" stays as it is.
            if (c == '<')
                out_.append("&lt;");
            else if (quotes && c == '"')
                out_.append("&quot;");
            else if (c == '&')
                out_.append("&amp;");
            else if (c == '>' && i >= 2 && data[i - 1] == QLatin1Char(']') && data[i - 2] == QLatin1Char(']'))
                out_.append("&gt;");
            else if (lineCharacters && (c == '\n' || c == '\r' || c == '\t'))
                reference(c);
            else if (carriageReturns && c == '\r')
                reference(c);
            else
                out_.push_back(char(c));
            ++i;
        }
    }

    std::string &out_;
    // Asked only whether it can encode a character; the bytes written are UTF-8 whichever codec it
    // is, so callers pass a UTF-8 one.
    QTextCodec *codec_;
    const int indent_;
};

// The codec QDomDocument writes with: the XML declaration's encoding, else UTF-8.
QTextCodec *documentCodec(const QDomDocument &document) {
    QTextCodec *codec = nullptr;
    const QDomNode first = document.firstChild();
    if (first.isProcessingInstruction() && first.nodeName() == QLatin1String("xml")) {
        // Group 3 holds a name in double quotes, group 5 one in single quotes; the one that did
        // not match is empty.
        static const QRegularExpression encoding(
            QStringLiteral("encoding\\s*=\\s*((\"([^\"]*)\")|('([^']*)'))"));
        const QRegularExpressionMatch match = encoding.match(first.nodeValue());
        QString name = match.captured(3);
        if (name.isEmpty()) name = match.captured(5);
        if (!name.isEmpty()) codec = QTextCodec::codecForName(name.toLatin1());
    }
    // Reached with null when there is no declaration, when it names no encoding, and when Qt knows
    // no codec of that name.
    return codec ? codec : QTextCodec::codecForName("UTF-8");
}

// A carriage return is missing on purpose: run() declines input that holds one, and characters()
// deals with one that comes from a reference.
bool xmlSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n';
}
// Narrower than XML: a colon or a non-ASCII letter is no part of a name here. A prefixed name
// therefore stops at its colon, the caller finds neither a space, '=' nor the tag's end there, and
// the project is declined.
bool nameStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool nameChar(unsigned char c) {
    return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The length of the UTF-8 sequence at `p`, 0 when it is not one or encodes a
// character XML does not allow (U+FFFE, U+FFFF).
size_t utf8Length(const unsigned char *p, const unsigned char *end) {
    // Checks the bounds before the bytes, so a sequence cut off by `end` is refused without
    // reading past it.
    const auto follows = [&](size_t n) {
        if (size_t(end - p) < n) return false;
        for (size_t i = 1; i < n; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        return true;
    };
    const unsigned char c = *p;
    // The lead bytes C0 and C1 could only start an overlong form of an ASCII character, so the
    // range begins at C2.
    if (c >= 0xC2 && c <= 0xDF) return follows(2) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!follows(3)) return 0;
        // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would
        // encode a surrogate.
        if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F)) return 0;
        if (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!follows(4)) return 0;
        // After F0 a second byte below 90 would be an overlong form; after F4 one above 8F would
        // pass U+10FFFF.
        if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F)) return 0;
        return 4;
    }
    // ASCII ends up here too, so callers ask only about bytes from 0x80 on.
    return 0;
}

// Three bytes are enough, since reference() has already limited the code to U+FFFD. For 0xE9 the
// second branch gives C0|3 = C3 and 80|29 = A9.
void appendUtf8(std::string *out, uint32_t code) {
    if (code < 0x80) {
        out->push_back(char(code));
    } else if (code < 0x800) {
        out->push_back(char(0xC0 | (code >> 6)));
        out->push_back(char(0x80 | (code & 0x3F)));
    } else {
        out->push_back(char(0xE0 | (code >> 12)));
        out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(char(0x80 | (code & 0x3F)));
    }
}

// One pass over a project in the plain form AeProjectStream covers, writing
// what XmlWriter writes for its document. The document drops text nodes of
// white space alone and keeps an element's attributes in a hash, written in
// the hash's order; both are followed here. A line break or a comment is
// written at the next node, when it is known whether text follows.
class StreamReader {
  public:
    // The input must outlive the reader: the names of open elements and attributes point into it.
    // The three outputs are appended to as the pass goes and mean nothing when run() returns
    // false.
    StreamReader(const QByteArray &bytes, int indent, std::string *out, std::vector<QString> *paths,
                 std::vector<std::pair<size_t, size_t>> *places)
        : p_(reinterpret_cast<const unsigned char *>(bytes.constData())), end_(p_ + bytes.size()),
          indent_(indent), out_(*out), paths_(*paths), places_(*places) {}

    // False means declined, not necessarily malformed: the caller then parses the same bytes into
    // a document. Each branch of the loop either moves p_ forward or returns false, so the pass
    // ends.
    bool run() {
        if (memchr(p_, '\r', size_t(end_ - p_))) return false; // the document's parser ends lines its own way
        if (!declaration()) return false;
        // This entry stands for the document itself. It is never popped, so open_.back() is always
        // valid and open_.size() - 1 is the depth of the next node.
        open_.push_back({nullptr, 0, false});
        bool rootSeen = false;
        while (p_ < end_) {
            if (*p_ != '<') {
                if (!text()) return false;
            } else if (startsWith("<!--")) {
                if (!comment()) return false;
            } else if (startsWith("</")) {
                // With only the document entry left, an end tag has no element to close.
                if (open_.size() == 1 || !endTag()) return false;
            } else if (p_ + 1 < end_ && nameStart(p_[1])) {
                if ((open_.size() == 1 && rootSeen) || !startTag()) return false; // one root
                rootSeen = true;
            } else {
                return false; // a document type, CDATA, a processing instruction
            }
        }
        // Declines input without a root and input that ends with an element still open.
        if (!rootSeen || open_.size() != 1) return false;
        // No node follows to write the line break of the last one.
        lineIfPending();
        return true;
    }

  private:
    struct Open {
        const unsigned char *name;
        size_t size;
        bool lastText; // the last node written inside is text
    };
    // The name points into the input. The value is a copy, because its references are decoded and
    // it is escaped anew when written.
    struct Attribute {
        std::string_view name;
        std::string value; // decoded
    };

    bool startsWith(const char *text) const {
        const size_t n = strlen(text);
        return size_t(end_ - p_) >= n && memcmp(p_, text, n) == 0;
    }

    // The XML declaration, written as the document writes it: that of a
    // document holding the declaration alone.
    bool declaration() {
        // Anything else at the start is left unread and accepted. A processing instruction whose
        // name merely begins with "xml" is one such case, which run() then declines.
        if (!startsWith("<?xml") || p_ + 5 >= end_ || !xmlSpace(p_[5])) return true;
        const void *close = memmem(p_, size_t(end_ - p_), "?>", 2);
        if (!close) return false;
        const auto *after = static_cast<const unsigned char *>(close) + 2;
        // A tiny document of the declaration and an empty root is parsed and written, so the
        // declaration comes out in QDomDocument's own spelling without parsing the project.
        QByteArray alone(reinterpret_cast<const char *>(p_), int(after - p_));
        alone += "<r/>";
        QDomDocument document;
        if (!document.setContent(alone)) return false;
        QTextCodec *codec = documentCodec(document);
        // The rest of the pass takes the bytes as UTF-8, so a declaration that names another
        // encoding ends it here.
        if (!codec || codec->mibEnum() != kUtf8Mib) return false;
        const QByteArray written = document.toByteArray(indent_);
        if (!written.endsWith("<r/>\n")) return false;
        out_.append(written.constData(), size_t(written.size()) - 5);
        p_ = after;
        return true;
    }

    void spaces(size_t depth) {
        if (indent_ > 0) out_.append(depth * size_t(indent_), ' ');
    }

    void lineIfPending() {
        if (pendingLine_) out_.push_back('\n');
        pendingLine_ = false;
    }

    // Before a node inside the innermost open element (or the document).
    void beforeNode(bool isText) {
        // At most one of the two pending flags is set: a start tag with content sets pendingOpen_,
        // an empty element, an end tag or a comment sets pendingLine_. Before text the line break
        // is dropped, since it would become part of the text.
        if (pendingOpen_) {
            out_.push_back('>');
            if (!isText) out_.push_back('\n');
            pendingOpen_ = false;
        } else if (pendingLine_) {
            if (!isText) out_.push_back('\n');
            pendingLine_ = false;
        }
    }

    // "&...;" at p_, appended to `value` decoded; false for an entity or a
    // character this reader declines.
    bool reference(std::string *value, uint32_t *code) {
        // The search may run past the caller's `stop`, but no accepted name contains '<' or a
        // quote, so a reference that is accepted ends before it.
        const unsigned char *semicolon =
            static_cast<const unsigned char *>(memchr(p_, ';', size_t(std::min<ptrdiff_t>(end_ - p_, 12))));
        if (!semicolon) return false;
        const std::string_view name(reinterpret_cast<const char *>(p_ + 1), size_t(semicolon - p_ - 1));
        uint32_t c = 0;
        if (name == "lt") {
            c = '<';
        } else if (name == "gt") {
            c = '>';
        } else if (name == "amp") {
            c = '&';
        } else if (name == "quot") {
            c = '"';
        } else if (name == "apos") {
            c = '\'';
        } else if (name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            // Six digits keep the value below 2^24, so the sum cannot overflow. More digits are
            // declined even when they are leading zeros.
            if (digits.empty() || digits.size() > 6) return false;
            for (char d : digits) {
                uint32_t v;
                if (d >= '0' && d <= '9')
                    v = uint32_t(d - '0');
                else if (hex && d >= 'a' && d <= 'f')
                    v = uint32_t(d - 'a' + 10);
                else if (hex && d >= 'A' && d <= 'F')
                    v = uint32_t(d - 'A' + 10);
                else
                    return false;
                // For "e9" in hexadecimal: first 14, then 14 * 16 + 9 = 233.
                c = c * (hex ? 16 : 10) + v;
            }
            // Characters beyond the first plane and those XML forbids are
            // left to the document (it loses the former).
            const bool allowed = c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0xD7FF) ||
                                 (c >= 0xE000 && c <= 0xFFFD);
            if (!allowed) return false;
        } else {
            return false;
        }
        appendUtf8(value, c);
        *code = c;
        p_ = semicolon + 1;
        return true;
    }

    // Character data up to `stop` (the next '<' or the closing quote)
    // decoded into `value`; `visible` tells a character other than white
    // space, `special` a reference or a non-ASCII character.
    bool characters(const unsigned char *stop, std::string *value, bool *visible, bool *special) {
        // On success p_ stands exactly at `stop`. `visible` and `special` are only ever set, so
        // the caller clears them first.
        value->clear();
        while (p_ < stop) {
            const unsigned char c = *p_;
            if (c == '&') {
                uint32_t code = 0;
                if (!reference(value, &code)) return false;
                *special = true;
                // A character from 0x80 on is not called visible, as it may be white space to the
                // document; `special` alone records it, and text() weighs the two together.
                if (code < 0x80 && code != '\r' && !xmlSpace(uint8_t(code))) *visible = true;
                continue;
            }
            if (c >= 0x80) {
                // Bounded by `stop` and not by the end of the input, so a broken sequence cannot
                // swallow the closing quote or the next tag.
                const size_t n = utf8Length(p_, stop);
                if (n == 0) return false;
                value->append(reinterpret_cast<const char *>(p_), n);
                p_ += n;
                *special = true;
                continue;
            }
            // A run of plain ASCII goes over in one piece.
            const unsigned char *from = p_;
            while (p_ < stop && *p_ < 0x80 && *p_ != '&' && *p_ != '<') {
                // XML allows no control characters below 0x20 but tab, line feed and carriage
                // return, and the last is already ruled out by run().
                if (*p_ < 0x20 && *p_ != '\t' && *p_ != '\n') return false;
                if (!xmlSpace(*p_)) *visible = true;
                ++p_;
            }
            // Happens only in an attribute value, where XML forbids a bare '<'; text ends at the
            // first one.
            if (p_ < stop && *p_ == '<') return false;
            value->append(reinterpret_cast<const char *>(from), size_t(p_ - from));
        }
        return true;
    }

    // Written with the document writer's rules for text (quotes false) or
    // attribute values (quotes and line characters escaped).
    void escape(const std::string &value, bool attribute) {
        // Works on UTF-8 bytes. The characters looked for are ASCII and all bytes of a longer
        // sequence are 0x80 or above, so no sequence is ever split. Every character has a UTF-8
        // form, so unlike XmlWriter::escaped() this needs no codec. The rules of the two must stay
        // the same.
        const char *data = value.data();
        const size_t size = value.size();
        for (size_t i = 0; i < size;) {
            size_t end = i;
            while (end < size) {
                const char c = data[end];
                if (c == '<' || c == '&' || c == '>' || c == '\r' ||
                    (attribute && (c == '"' || c == '\n' || c == '\t')))
                    break;
                ++end;
            }
            out_.append(data + i, end - i);
            if (end == size) break;
            i = end;
            const char c = data[i];
            // A quote, line feed or tab gets here only for an attribute, because in text the loop
            // above does not stop at them.
            if (c == '<')
                out_.append("&lt;");
            else if (c == '&')
                out_.append("&amp;");
            else if (c == '"')
                out_.append("&quot;");
            else if (c == '>')
                out_.append(i >= 2 && data[i - 1] == ']' && data[i - 2] == ']' ? "&gt;" : ">");
            else if (c == '\r')
                out_.append("&#xd;");
            else if (c == '\n')
                out_.append("&#xa;");
            else
                out_.append("&#x9;");
            ++i;
        }
    }

    // Text up to the next '<'; white space alone is dropped, other text
    // stands only inside the root.
    bool text() {
        const unsigned char *stop = static_cast<const unsigned char *>(memchr(p_, '<', size_t(end_ - p_)));
        if (!stop) stop = end_;
        // Kept because the test for "]]>" looks at the source bytes: the same characters with the
        // '>' written as a reference are allowed, and escape() writes them that way again.
        const unsigned char *from = p_;
        bool visible = false, special = false;
        if (!characters(stop, &text_, &visible, &special)) return false;
        // "]]>" may not stand in text.
        if (memmem(from, size_t(stop - from), "]]>", 3)) return false;
        // Plain spaces, tabs and line feeds are dropped without touching the pending flags, so the
        // old indentation vanishes. Text made only of white-space references or non-ASCII
        // characters, such as a no-break space, makes the reader decline, and the document decides
        // whether it counts as white space.
        if (!visible) {
            // The document's test for white space is wider than XML's.
            return !special;
        }
        if (open_.size() == 1) return false;
        beforeNode(true);
        escape(text_, false);
        // Tells the next node, or the end tag, to come without indentation.
        open_.back().lastText = true;
        return true;
    }

    // The first "--" has to be the closing one. This declines a comment with "--" inside and one
    // ending in "--->", so the extra space XmlWriter adds after a final '-' never comes up.
    bool comment() {
        const unsigned char *body = p_ + 4;
        const void *dashes = memmem(body, size_t(end_ - body), "--", 2);
        if (!dashes) return false;
        const auto *close = static_cast<const unsigned char *>(dashes);
        if (close + 2 >= end_ || close[2] != '>') return false;
        // Comments hold no references, so the body is only checked here and then copied as it
        // stands.
        for (const unsigned char *q = body; q < close;) {
            if (*q >= 0x80) {
                const size_t n = utf8Length(q, close);
                if (n == 0) return false;
                q += n;
            } else {
                if (*q < 0x20 && *q != '\t' && *q != '\n') return false;
                ++q;
            }
        }
        beforeNode(false);
        if (!open_.back().lastText) spaces(open_.size() - 1);
        out_.append("<!--");
        out_.append(reinterpret_cast<const char *>(body), size_t(close - body));
        out_.append("-->");
        pendingLine_ = true;
        open_.back().lastText = false;
        p_ = close + 3;
        return true;
    }

    bool name(std::string_view *found) {
        const unsigned char *from = p_;
        if (p_ >= end_ || !nameStart(*p_)) return false;
        while (p_ < end_ && nameChar(*p_))
            ++p_;
        *found = std::string_view(reinterpret_cast<const char *>(from), size_t(p_ - from));
        return true;
    }

    // Tells whether there was any white space: startTag() requires some before each attribute.
    bool skipSpace() {
        const unsigned char *from = p_;
        while (p_ < end_ && xmlSpace(*p_))
            ++p_;
        return p_ > from;
    }

    // The order the document's attribute hash gives the names.
    const std::vector<int> &hashOrder() {
        // The names are joined in source order, each closed by a zero byte, which no name can
        // contain; "ab","c" and "a","bc" thus get different keys. Source order matters because the
        // order of insertion can influence the order of a hash.
        key_.clear();
        for (const Attribute &attribute : attributes_) {
            key_.append(attribute.name);
            key_.push_back('\0');
        }
        auto found = orders_.find(key_);
        if (found == orders_.end()) {
            // A real QHash is filled with the same names and walked, since its order is not
            // something to compute by hand. Each sequence of names pays for this once; later tags
            // with the same sequence take the stored order.
            QHash<QString, int> hash;
            for (size_t i = 0; i < attributes_.size(); ++i)
                hash.insert(QString::fromLatin1(attributes_[i].name.data(), int(attributes_[i].name.size())),
                            int(i));
            std::vector<int> order;
            for (auto it = hash.cbegin(); it != hash.cend(); ++it)
                order.push_back(it.value());
            found = orders_.emplace(key_, std::move(order)).first;
        }
        // The reference stays valid when more orders are added, because std::unordered_map does
        // not move its elements.
        return found->second;
    }

    // Reads the whole tag before writing any of it, as the output order of the attributes is known
    // only once all names are.
    bool startTag() {
        ++p_;
        std::string_view element;
        if (!name(&element)) return false;
        size_t count = 0;
        bool empty = false;
        for (;;) {
            const bool spaced = skipSpace();
            if (p_ >= end_) return false;
            if (*p_ == '>') {
                ++p_;
                break;
            }
            if (*p_ == '/') {
                if (p_ + 1 >= end_ || p_[1] != '>') return false;
                p_ += 2;
                empty = true;
                break;
            }
            std::string_view attribute;
            if (!spaced || !name(&attribute)) return false;
            skipSpace();
            if (p_ >= end_ || *p_ != '=') return false;
            ++p_;
            skipSpace();
            if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) return false;
            // Only the same kind of quote closes the value; the other kind may stand inside it and
            // is escaped on output if it is a double quote.
            const unsigned char *close =
                static_cast<const unsigned char *>(memchr(p_ + 1, *p_, size_t(end_ - p_ - 1)));
            if (!close) return false;
            ++p_;
            // A repeated attribute is malformed XML and would also lose one value in the hash.
            for (size_t i = 0; i < count; ++i)
                if (attributes_[i].name == attribute) return false;
            // Slots left from earlier tags are used again, `count` telling how many belong to this
            // one.
            if (attributes_.size() <= count) attributes_.emplace_back();
            Attribute &slot = attributes_[count++];
            slot.name = attribute;
            bool visible = false, special = false;
            if (!characters(close, &slot.value, &visible, &special)) return false;
            p_ = close + 1;
        }
        // Removes what an earlier tag with more attributes left behind; otherwise hashOrder()
        // would count those names in.
        attributes_.resize(count);

        // open_.back() is still the parent here. The element itself is pushed only at the end, so
        // the indentation and lastText belong to the right level.
        beforeNode(false);
        if (!open_.back().lastText) spaces(open_.size() - 1);
        open_.back().lastText = false;
        out_.push_back('<');
        out_.append(element);
        const bool footage = element == "fileReference";
        bool pathFound = false;
        const auto write = [&](const Attribute &attribute) {
            out_.push_back(' ');
            out_.append(attribute.name);
            out_.append("=\"");
            // Offsets are kept rather than pointers, as out_ may move when it grows. The size is
            // that of the escaped value: the path "/a&b" is written as "/a&amp;b", so at offset
            // 100 its place is (100, 8), while paths_ gets the decoded form that a target is
            // looked up by.
            const size_t at = out_.size();
            escape(attribute.value, true);
            if (footage && attribute.name == "fullpath") {
                pathFound = true;
                paths_.push_back(QString::fromUtf8(attribute.value.data(), int(attribute.value.size())));
                places_.emplace_back(at, out_.size() - at);
            }
            out_.push_back('"');
        };
        if (count == 1)
            write(attributes_[0]);
        else if (count > 1)
            for (int i : hashOrder())
                write(attributes_[size_t(i)]);
        // The rewrite would add the attribute; the document's writer decides where.
        if (footage && !pathFound) return false;
        if (empty) {
            out_.append("/>");
            pendingLine_ = true;
        } else {
            // The '>' waits for what follows: another node completes it in beforeNode(), and an
            // end tag coming first turns the element into the empty form.
            pendingOpen_ = true;
            open_.push_back({reinterpret_cast<const unsigned char *>(element.data()), element.size(), false});
        }
        return true;
    }

    bool endTag() {
        p_ += 2;
        std::string_view element;
        if (!name(&element)) return false;
        skipSpace();
        if (p_ >= end_ || *p_ != '>') return false;
        ++p_;
        // Copied because the entry is popped before its lastText is used.
        const Open top = open_.back();
        if (element != std::string_view(reinterpret_cast<const char *>(top.name), top.size)) return false;
        // Popped before the indentation is written, so that open_.size() - 1 is the element's own
        // depth: 0 for the root.
        open_.pop_back();
        // Nothing was written inside, which also covers an element holding white space alone,
        // since text() dropped it.
        if (pendingOpen_) {
            out_.append("/>");
            pendingOpen_ = false;
        } else {
            // The break is that of a last child element or comment. After text none is pending,
            // and the end tag follows the text directly.
            lineIfPending();
            if (!top.lastText) spaces(open_.size() - 1);
            out_.append("</");
            out_.append(element);
            out_.push_back('>');
        }
        pendingLine_ = true;
        return true;
    }

    // The next unread byte; it never passes end_.
    const unsigned char *p_;
    const unsigned char *const end_;
    const int indent_;
    std::string &out_;
    std::vector<QString> &paths_;
    std::vector<std::pair<size_t, size_t>> &places_;
    std::vector<Open> open_;   // the document first
    bool pendingOpen_ = false; // a start tag written without its '>'
    bool pendingLine_ = false; // the line break after an element or comment, unless text follows
    std::vector<Attribute> attributes_;
    // Buffers kept between calls so that each text and each tag does not allocate anew.
    std::string text_, key_;
    std::unordered_map<std::string, std::vector<int>> orders_;
};

} // namespace

// Replaces whatever an earlier call left. After false the object holds no text and no references,
// and the caller has to use a document instead.
bool AeProjectStream::read(const QByteArray &bytes, int indent) {
    out_.clear();
    references_.clear();
    // QDomDocument writes without line breaks for a negative indent, a form the reader does not
    // produce.
    if (indent < 0) return false;
    // A quarter more than the input leaves room for added indentation and escapes; it is an
    // estimate, and the string still grows if it falls short.
    out_.reserve(size_t(bytes.size()) + size_t(bytes.size()) / 4);
    std::vector<QString> paths;
    std::vector<std::pair<size_t, size_t>> places;
    StreamReader reader(bytes, indent, &out_, &paths, &places);
    if (!reader.run()) {
        out_.clear();
        // Gives the memory back before the caller goes on to parse the project into a much larger
        // document.
        out_.shrink_to_fit();
        return false;
    }
    // The reader adds to both vectors in the same step, so equal indexes belong together, and the
    // offsets rise from one reference to the next. write() relies on that order.
    references_.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        references_.push_back({places[i].first, places[i].second, std::move(paths[i])});
    return true;
}

// Sends the stored text in pieces and leaves it unchanged, so it can be called again with other
// targets. The bytes handed to `sink` are valid only during the call, since the buffer for the new
// value is reused.
bool AeProjectStream::write(const std::function<QString(const QString &)> &target,
                            const std::function<bool(const char *, size_t)> &sink) const {
    std::string value;
    // Serves only to escape attribute values, for which the indent plays no part.
    XmlWriter writer(&value, QTextCodec::codecForName("UTF-8"), 0);
    // The first stored byte not yet sent. With 200 bytes and one reference at 100 of size 8, the
    // sink gets bytes 0 to 99, the new value, then the 92 bytes from 108 on.
    size_t from = 0;
    for (const Reference &reference : references_) {
        const QString path = target ? target(reference.path) : QString();
        // Null keeps the stored value, which then goes out with the next piece; an empty path that
        // is not null would replace it.
        if (path.isNull()) continue;
        value.clear();
        writer.attributeValue(path);
        if (!sink(out_.data() + from, reference.at - from) || !sink(value.data(), value.size())) return false;
        from = reference.at + reference.size;
    }
    return sink(out_.data() + from, out_.size() - from);
}

QByteArray AeProjectStream::bytes(const std::function<QString(const QString &)> &target) const {
    QByteArray bytes;
    bytes.reserve(int(out_.size()));
    // This sink never refuses, so the result of write() has nothing to tell.
    write(target, [&](const char *data, size_t size) {
        bytes.append(data, int(size));
        return true;
    });
    return bytes;
}

QByteArray aeProjectXmlBytes(const QDomDocument &document, int indent) {
    QTextCodec *codec = documentCodec(document);
    // A document type is checked up front and other uncovered nodes during the walk. Either way
    // the result is complete: `out` is returned only when every top-level node was covered, and
    // otherwise dropped for QDomDocument's own output.
    if (indent >= 0 && codec && codec->mibEnum() == kUtf8Mib && document.doctype().name().isEmpty()) {
        std::string out;
        XmlWriter writer(&out, codec, indent);
        bool covered = true;
        for (QDomNode node = document.firstChild(); covered && !node.isNull(); node = node.nextSibling())
            covered = writer.node(node, 0);
        if (covered) return QByteArray(out.data(), int(out.size()));
    }
    return document.toByteArray(indent);
}
