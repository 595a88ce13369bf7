// The .aepx writer against QDomDocument's own: the same bytes for the
// project and its golden, for a document holding every node kind a project
// can (attributes with quotes, '<', '&', "]]>", line characters and
// non-ASCII text, comments, CDATA, processing instructions, empty and mixed
// elements), for values set after parsing, and for documents it leaves to
// QDomDocument (another encoding, a document type). The stream reader
// against the same writer: the same bytes, before and after references are
// rewritten, under several hash seeds; edits of a project it takes only
// when the document's parser reads them alike; and every document it must
// decline (ill-formed, or read otherwise by the document's parser) declined.
#include "forms/aeProjectXml.h"

#include <QDomDocument>
#include <QHash>

#include <random>

#include <gtest/gtest.h>

#include "../AppTestData.h"

namespace {

const char kEveryKind[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<!-- before the root -->
<?app-hint keep="1"?>
<AfterEffectsProject xmlns="http://www.adobe.com/products/aftereffects" majorVersion="1" b="2" c="3" d="">
 <Item a="q&quot;uote &lt; &amp; &gt; ]]&gt; tab&#9;nl&#10;cr&#13;end" xé="&#252;n&#239;c&#246;de &#x1F600;">
  <empty/>
  <string>text &lt; &amp; ]]&gt; &gt; " ' &#233; &#x1F600; line
two&#13;three</string>
  <mixed>before<b>bold</b>after<!--inner-->tail<?pi in text?></mixed>
  <![CDATA[ raw <stuff> & ]] ]]>
  <data>one<![CDATA[two]]></data>
  <!-- a comment -->
  <?pi data?>
  <deep><deeper><deepest k="v"/></deeper></deep>
 </Item>
</AfterEffectsProject>
)";

QDomDocument parsed(const QByteArray &bytes) {
    QDomDocument document;
    QString error;
    EXPECT_TRUE(document.setContent(bytes, &error)) << error.toStdString();
    return document;
}

TEST(AeProjectXml, WritesTheBytesOfTheDocumentsOwnWriter) {
    QDomDocument changed = parsed(kEveryKind);
    // Values the project rewrite sets, and nodes only code makes.
    QDomElement item = changed.documentElement().firstChildElement(QStringLiteral("Item"));
    item.setAttribute(QStringLiteral("fullpath"), QStringLiteral("/a \"b\" <c> & d\n\r\t]]> é ") +
                                                      QChar(0xD83D) + QChar(0xDE00) + QChar(0xDC00) +
                                                      QChar(0xD800) + QStringLiteral("x") + QChar(0xFFFF));
    item.appendChild(changed.createComment(QStringLiteral("ends in a dash-")));
    item.appendChild(changed.createTextNode(QStringLiteral("text \r\"q\" ") + QChar(0xDC00)));
    item.appendChild(changed.createTextNode(QStringLiteral("next to text")));
    item.appendChild(changed.createElement(QStringLiteral("after")));
    item.appendChild(changed.createProcessingInstruction(QStringLiteral("tail"), QString()));

    const struct {
        const char *name;
        QDomDocument document;
    } cases[] = {
        {"project", parsed(kivtest::appTestData("aeProject.aepx"))},
        {"golden", parsed(kivtest::appTestData("aeProject.golden.aepx"))},
        {"every kind", parsed(kEveryKind)},
        {"changed", changed},
        {"no declaration", parsed("<a><b c='1'>t</b><!--x--></a>")},
        {"single element", parsed("<a/>")},
        // Left to the document's own writer.
        {"another encoding", parsed("<?xml version='1.0' encoding='ISO-8859-1'?><a b='\xe9'>\xe9</a>")},
        {"document type", parsed("<!DOCTYPE a SYSTEM 'a.dtd'><a><b/></a>")},
    };
    for (const auto &c : cases)
        for (int indent : {1, 0, 3}) {
            const QByteArray expected = c.document.toByteArray(indent);
            EXPECT_EQ(aeProjectXmlBytes(c.document, indent), expected) << c.name << " indent " << indent;
            EXPECT_FALSE(expected.isEmpty()) << c.name;
        }
}

// A project in the plain form the stream reader covers, with everything
// that form allows.
const char kPlain[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- before the root \xc3\xa9 -->\n"
    "<AfterEffectsProject xmlns=\"http://www.adobe.com/products/aftereffects\" "
    "majorVersion=\"1\" b=\"2\" c=\"3\" d=\"\" zz='z' yy=\"&apos;y'\">\n"
    " <Item a=\"q&quot;uote &lt; &amp; &gt; ]]&gt; ]]> tab&#9;nl&#10;cr&#13;end lit\ttab\nnl\" "
    "xe=\"&#252;n&#xEF;c&#246;de \xc3\xa9 \xf0\x9f\x98\x80\">\n"
    "  <empty/><empty2></empty2>\n"
    "  <string>text &lt; &amp; ]]&gt; &gt; \" ' &#233; \xc3\xa9 \xf0\x9f\x98\x80 line\n"
    "two&#13;three&#x9;</string>\n"
    "  <mixed>before<b>bold</b>after<!--inner-->tail<c/> </mixed>\n"
    "  <blank>   \n   </blank>\n"
    "  <spaced   k = 'v'  ></spaced >\n"
    "  <nbsp>x&#160;</nbsp><lead>  &amp;</lead><trail>&amp;  </trail>\n"
    "  <!-- a comment -->\n"
    "  <deep><deeper><deepest k=\"v\"/>text</deeper><!--c--></deep>\n"
    "  <fileReference fullpath=\"/a/b &amp; c.png\" target_is_folder=\"0\" z=\"1\"/>\n"
    "  <fileReference target_is_folder=\"1\" fullpath=\"/a/dir\"><x/></fileReference>\n"
    "  <fileReference fullpath=\"/keep.png\"/>\n"
    " </Item>\n"
    " <Item><fileReference fullpath=\"/a/dir\"/>t</Item>\n"
    "</AfterEffectsProject>\n"
    "<!-- after -->\n";

TEST(AeProjectXml, StreamWritesTheBytesOfTheDocument) {
    // New "fullpath" values by old one; "/keep.png" keeps its own.
    const QHash<QString, QString> targets = {
        {QStringLiteral("/a/b & c.png"), QStringLiteral("/new/\"q\" <c> & d\n\t]]> \u00e9")},
        {QStringLiteral("/a/dir"), QStringLiteral("/new/dir")},
        {QStringLiteral("@ROOT@/proj/title.psd"), QStringLiteral("/work/title.psd")},
    };
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"plain", kPlain},
        {"project", kivtest::appTestData("aeProject.aepx")},
        {"golden", kivtest::appTestData("aeProject.golden.aepx")},
        {"no declaration", "  <a><b c='1'>t</b><!--x--></a>"},
        {"single element", "<a/>"},
        {"declaration without encoding", "<?xml version='1.0'?><a>x</a>"},
        {"declaration in lower case", "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\n<a/>"},
        // Runs longer than any buffer of the document's parser.
        {"long text", "<a><b>x" + QByteArray(100000, ' ') + "y" + QByteArray(70000, ' ') + "</b><c v='" +
                          QByteArray(100000, 'v') + "'/></a>"},
        {"many attributes", "<a zz='1' yy='2' xx='3' ww='4' b='5' a='6' c='7' fullpath='8'>"
                            "<fileReference q='1' r='2' s='3' fullpath='/a/dir' t='4' u='5'/></a>"},
    };
    // A fixed seed and a random one (named on failure).
    for (int seed : {0, -1})
        for (const auto &c : cases)
            for (int indent : {1, 0, 3}) {
                qSetGlobalQHashSeed(seed);
                const std::string at = std::string(c.name) + " indent " + std::to_string(indent) + " seed " +
                                       std::to_string(qGlobalQHashSeed());
                QDomDocument document = parsed(c.bytes);
                AeProjectStream stream;
                ASSERT_TRUE(stream.read(c.bytes, indent)) << at;
                const QByteArray plain = stream.bytes(nullptr);
                EXPECT_EQ(plain, aeProjectXmlBytes(document, indent)) << at;
                // The rewrite the scan makes, made on the document.
                const QDomNodeList references = document.elementsByTagName(QStringLiteral("fileReference"));
                ASSERT_EQ(stream.referenceCount(), size_t(references.size())) << at;
                bool changed = false;
                for (int i = 0; i < references.size(); ++i) {
                    QDomElement element = references.at(i).toElement();
                    const QString path = element.attribute(QStringLiteral("fullpath"));
                    EXPECT_EQ(stream.reference(size_t(i)), path) << at;
                    const auto found = targets.constFind(path);
                    if (found == targets.constEnd()) continue;
                    element.setAttribute(QStringLiteral("fullpath"), *found);
                    changed = true;
                }
                const QByteArray rewritten =
                    stream.bytes([&](const QString &path) { return targets.value(path); });
                EXPECT_EQ(rewritten, aeProjectXmlBytes(document, indent)) << at;
                EXPECT_EQ(rewritten != plain, changed) << at;
                qSetGlobalQHashSeed(-1);
            }
}

// Edits of the plain project, most of them ill-formed: whatever the stream
// reader takes, the document's parser takes too, and the bytes agree.
TEST(AeProjectXml, StreamTakesOnlyWhatTheDocumentReadsAlike) {
    std::mt19937 random(44);
    const QByteArray plain(kPlain);
    const char alphabet[] = "<>&;#x\"' \n\t/=!-?[]abAZ0129\xc3\xa9\x80\xff:";
    int taken = 0;
    for (int i = 0; i < 1000; ++i) {
        QByteArray bytes = plain;
        for (int edits = 1 + int(random() % 3); edits > 0; --edits) {
            const int at = int(random() % uint32_t(bytes.size() + 1));
            const char c = alphabet[random() % (sizeof alphabet - 1)];
            switch (random() % 3) {
            case 0:
                if (at < bytes.size()) bytes[at] = c;
                break;
            case 1:
                bytes.insert(at, c);
                break;
            default:
                bytes.remove(at, 1 + int(random() % 4));
            }
        }
        AeProjectStream stream;
        if (!stream.read(bytes, 1)) continue;
        ++taken;
        QDomDocument document;
        ASSERT_TRUE(document.setContent(bytes)) << bytes.toStdString();
        ASSERT_EQ(stream.bytes(nullptr), aeProjectXmlBytes(document, 1)) << bytes.toStdString();
    }
    // Enough edits leave a project the reader takes.
    EXPECT_GT(taken, 100);
}

TEST(AeProjectXml, StreamDeclinesWhatItDoesNotCover) {
    const char *cases[] = {
        // Not well-formed.
        "",
        "text",
        "<a>",
        "<a></b>",
        "<a><b></a></b>",
        "<a/><b/>",
        "<a/>tail",
        "x<a/>",
        "<a b=1/>",
        "<a b='1'c='2'/>",
        "<a b='1' b='2'/>",
        "<a b='<'/>",
        "<a b/>",
        "<a b='1/>",
        "<a>]]></a>",
        "<a>&unknown;</a>",
        "<a>&amp</a>",
        "<a>&#xZZ;</a>",
        "<a>\x01</a>",
        "<a>\xff</a>",
        "<a>\xc3</a>",
        "<a>\xed\xa0\x80</a>",
        "<a>\xef\xbf\xbe</a>",
        "<a>&#0;</a>",
        "<a>&#xFFFE;</a>",
        "<a>&#xD800;</a>",
        "<a><!-- x -- y --></a>",
        "<a><!-- x</a>",
        "<1a/>",
        "< a/>",
        "<a>\x00</a>",
        "<a></a >x",
        // Read otherwise by the document's parser, or not plain.
        "<a>\r\n</a>",
        "<a>&#x1F600;</a>",
        "<a>\xc2\xa0</a>",
        "<a>&#32;</a>",
        " <a> &#10; </a>",
        "<a:b xmlns:a='u'/>",
        "<a x:y='1'/>",
        "<a><fileReference/></a>",
        "<a><![CDATA[x]]></a>",
        "<a><?pi x?></a>",
        "<?pi x?><a/>",
        "<!DOCTYPE a><a/>",
        "\xef\xbb\xbf<a/>",
        "<?xml version='1.0' encoding='ISO-8859-1'?><a/>",
        "<?xml version='1.0'?><?xml version='1.0'?><a/>",
        "<a>\xc3\xa9</a>\xc3\xa9",
    };
    for (const char *c : cases) {
        AeProjectStream stream;
        EXPECT_FALSE(stream.read(QByteArray(c), 1)) << c;
        EXPECT_EQ(stream.referenceCount(), 0u) << c;
    }
}

} // namespace
