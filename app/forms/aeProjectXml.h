// The writer of the After Effects project's XML copy: the bytes
// QDomDocument::toByteArray(indent) gives, written straight to UTF-8 without
// asking the text codec about every character of a document of tens of MB.
//
// It covers the nodes a parsed .aepx holds (elements and attributes without
// namespaces, text, CDATA, comments, processing instructions) in a document
// whose declared encoding is UTF-8 or none; any other document is written by
// QDomDocument itself, so the bytes never differ from toByteArray's.
//
// AeProjectStream gives the same bytes for a project without building its
// document at all: one pass over the file, which keeps only the written
// bytes and the footage references. It reads a strict plain form of XML
// (UTF-8, no document type, CDATA, entities of its own or processing
// instructions, names of ASCII letters, digits, '_', '-' and '.') and
// declines everything else, ill-formed bytes included; the caller then
// parses the document, whose verdict stands.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class QDomDocument;

QByteArray aeProjectXmlBytes(const QDomDocument &document, int indent);

class AeProjectStream {
  public:
    // Reads the project; false when it holds anything this reader declines.
    bool read(const QByteArray &bytes, int indent);
    // The "fullpath" values of the "fileReference" elements, in document order.
    size_t referenceCount() const { return references_.size(); }
    const QString &reference(size_t i) const { return references_[i].path; }
    // What aeProjectXmlBytes(document, indent) gives for the document read
    // after each reference's "fullpath" is set to `target(path)`; a null
    // string keeps the value.
    QByteArray bytes(const std::function<QString(const QString &)> &target) const;
    // The same bytes handed to `sink` in pieces, in order; false as soon as
    // the sink returns false.
    bool write(const std::function<QString(const QString &)> &target,
               const std::function<bool(const char *, size_t)> &sink) const;

  private:
    struct Reference {
        size_t at, size; // the written value within out_
        QString path;
    };
    std::string out_;
    std::vector<Reference> references_;
};
