// The .aepx writer against QDomDocument's own: the same bytes for the
// project and its golden, for a document holding every node kind a project
// can (attributes with quotes, '<', '&', "]]>", line characters and
// non-ASCII text, comments, CDATA, processing instructions, empty and mixed
// elements), for values set after parsing, and for documents it leaves to
// QDomDocument (another encoding, a document type).
#include "forms/aeProjectXml.h"

#include <QDomDocument>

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

} // namespace
