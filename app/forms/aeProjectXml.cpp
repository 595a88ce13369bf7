// The .aepx writer (see aeProjectXml.h). The rules below are those of
// QDomDocument's own writer: an element or comment is indented unless a text
// node stands before it and ends its line unless one follows; attribute
// values escape quotes, '<', '&', "]]>" and the line characters; text escapes
// '<', '&', "]]>" and carriage returns; a character the document's codec
// cannot encode becomes a character reference.
#include "forms/aeProjectXml.h"

#include <QDomDocument>
#include <QDomNamedNodeMap>
#include <QDomNode>
#include <QRegularExpression>
#include <QStringView>
#include <QTextCodec>

#include <string>

namespace {

constexpr int kUtf8Mib = 106;

class XmlWriter {
  public:
    XmlWriter(std::string *out, QTextCodec *codec, int indent) : out_(*out), codec_(codec), indent_(indent) {}

    // False for a node this writer does not cover; the output is then incomplete.
    bool node(const QDomNode &node, int depth) {
        switch (node.nodeType()) {
        case QDomNode::ElementNode:
            return element(node.toElement(), depth);
        case QDomNode::TextNode:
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
        case QDomNode::ProcessingInstructionNode:
            out_.append("<?");
            raw(node.nodeName());
            out_.push_back(' ');
            raw(node.nodeValue());
            out_.append("?>\n");
            return true;
        default:
            return false;
        }
    }

  private:
    static bool afterText(const QDomNode &node) {
        const QDomNode previous = node.previousSibling();
        return !previous.isNull() && previous.isText();
    }
    static bool beforeText(const QDomNode &node) {
        const QDomNode next = node.nextSibling();
        return !next.isNull() && next.isText();
    }

    bool element(const QDomElement &element, int depth) {
        if (!element.namespaceURI().isNull() || !element.prefix().isEmpty()) return false;
        const QString name = element.tagName();
        if (!afterText(element)) spaces(depth);
        out_.push_back('<');
        raw(name);
        const QDomNamedNodeMap attributes = element.attributes();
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

    void reference(ushort code) {
        out_.append("&#x");
        out_.append(QByteArray::number(code, 16).constData());
        out_.push_back(';');
    }

    static bool plain(ushort c, bool quotes, bool lineCharacters, bool carriageReturns) {
        if (c >= 0x80 || c == '<' || c == '&' || c == '>') return false;
        if (c == '"') return !quotes;
        if (c == '\r') return !lineCharacters && !carriageReturns;
        if (c == '\n' || c == '\t') return !lineCharacters;
        return true;
    }

    void escaped(const QString &text, bool quotes, bool lineCharacters, bool carriageReturns) {
        const QChar *data = text.constData();
        const int size = text.size();
        for (int i = 0; i < size;) {
            // A run of ASCII that needs no escape goes out in one piece.
            int end = i;
            while (end < size && plain(data[end].unicode(), quotes, lineCharacters, carriageReturns))
                ++end;
            if (end > i) {
                const size_t at = out_.size();
                out_.resize(at + size_t(end - i));
                for (char *to = &out_[at]; i < end; ++i)
                    *to++ = char(data[i].unicode());
                continue;
            }
            const ushort c = data[i].unicode();
            if (c >= 0x80) {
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
    QTextCodec *codec_;
    const int indent_;
};

// The codec QDomDocument writes with: the XML declaration's encoding, else UTF-8.
QTextCodec *documentCodec(const QDomDocument &document) {
    QTextCodec *codec = nullptr;
    const QDomNode first = document.firstChild();
    if (first.isProcessingInstruction() && first.nodeName() == QLatin1String("xml")) {
        static const QRegularExpression encoding(
            QStringLiteral("encoding\\s*=\\s*((\"([^\"]*)\")|('([^']*)'))"));
        const QRegularExpressionMatch match = encoding.match(first.nodeValue());
        QString name = match.captured(3);
        if (name.isEmpty()) name = match.captured(5);
        if (!name.isEmpty()) codec = QTextCodec::codecForName(name.toLatin1());
    }
    return codec ? codec : QTextCodec::codecForName("UTF-8");
}

} // namespace

QByteArray aeProjectXmlBytes(const QDomDocument &document, int indent) {
    QTextCodec *codec = documentCodec(document);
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
