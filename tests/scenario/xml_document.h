// Reads a document the way a strict consumer does, with libxml2: no recovery, no network, no
// entity loading; every parser error is kept. XPath queries then look at what a reader would see.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <string>
#include <vector>

namespace scenario {

// Parses a string once in the constructor and answers queries from the resulting tree. The
// constructor fills the tree, the XPath context and the error list; the accessors just read them.
// When parsing yields no tree, both pointers stay null, Root returns null, and Nodes and Texts
// return empty vectors. Tree nodes handed out belong to this object and dangle once it is
// destroyed.
class XmlDocument {
 public:
  explicit XmlDocument(const std::string& text) {
    xmlSetStructuredErrorFunc(&errors_, [](void* context, xmlErrorPtr error) {
      auto* errors = static_cast<std::vector<std::string>*>(context);
      errors->push_back("line " + std::to_string(error->line) + ": " + (error->message ? error->message : "?"));
    });
    // NOCDATA turns CDATA sections into plain text nodes, so text() queries see both alike.
    doc_ = xmlReadMemory(text.data(), static_cast<int>(text.size()), "document.xml", nullptr,
                         XML_PARSE_NONET | XML_PARSE_NOCDATA);
    // The handler holds the address of errors_, so it must be gone before this object can die.
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (doc_ != nullptr) {
      xpath_ = xmlXPathNewContext(doc_);
      // XPath 1.0 has no default namespace: a bare "rect" misses SVG elements, "svg:rect" finds
      // them.
      xmlXPathRegisterNs(xpath_, BAD_CAST "svg", BAD_CAST "http://www.w3.org/2000/svg");
      xmlXPathRegisterNs(xpath_, BAD_CAST "h", BAD_CAST "http://www.w3.org/1999/xhtml");
    }
  }
  ~XmlDocument() {
    // The context refers to the document, so it goes first.
    if (xpath_ != nullptr) xmlXPathFreeContext(xpath_);
    if (doc_ != nullptr) xmlFreeDoc(doc_);
  }
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // An undeclared namespace prefix still yields a tree but records an error, hence both
  // conditions.
  bool WellFormed() const { return doc_ != nullptr && errors_.empty(); }
  std::string Errors() const {
    std::string text;
    for (const auto& e : errors_) text += e;
    return text;
  }
  xmlNodePtr Root() const { return doc_ ? xmlDocGetRootElement(doc_) : nullptr; }

  std::vector<xmlNodePtr> Nodes(const std::string& xpath) const {
    std::vector<xmlNodePtr> nodes;
    if (xpath_ == nullptr) return nodes;
    // An invalid expression, or one yielding a number or string, gives an empty vector, just like
    // no match.
    xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST xpath.c_str(), xpath_);
    if (result != nullptr && result->nodesetval != nullptr)
      for (int i = 0; i < result->nodesetval->nodeNr; ++i) nodes.push_back(result->nodesetval->nodeTab[i]);
    if (result != nullptr) xmlXPathFreeObject(result);
    return nodes;
  }
  // The text content of every node the expression selects.
  std::vector<std::string> Texts(const std::string& xpath) const {
    std::vector<std::string> texts;
    for (xmlNodePtr n : Nodes(xpath)) texts.push_back(Text(n));
    return texts;
  }

  static std::string Text(xmlNodePtr node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
  }
  static std::string Attribute(xmlNodePtr node, const char* name) {
    xmlChar* value = xmlGetProp(node, BAD_CAST name);
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
  }
  static double Number(xmlNodePtr node, const char* name) {
    const std::string value = Attribute(node, name);
    // Missing and empty attributes give 0; "12px" gives 12; text without a leading number makes
    // stod throw.
    return value.empty() ? 0 : std::stod(value);
  }

 private:
  xmlDocPtr doc_ = nullptr;
  xmlXPathContextPtr xpath_ = nullptr;
  std::vector<std::string> errors_;
};

}  // namespace scenario
