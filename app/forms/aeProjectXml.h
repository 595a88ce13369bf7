// The writer of the After Effects project's XML copy: the bytes
// QDomDocument::toByteArray(indent) gives, written straight to UTF-8 without
// asking the text codec about every character of a document of tens of MB.
//
// It covers the nodes a parsed .aepx holds (elements and attributes without
// namespaces, text, CDATA, comments, processing instructions) in a document
// whose declared encoding is UTF-8 or none; any other document is written by
// QDomDocument itself, so the bytes never differ from toByteArray's.
#pragma once

#include <QByteArray>

class QDomDocument;

QByteArray aeProjectXmlBytes(const QDomDocument &document, int indent);
