#include "services/this_pc/property_list.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include <QXmlStreamReader>

namespace lagwarden {

namespace {

// One element of the document: its local name, its child elements and all the text inside it.
struct Element {
    QString name;
    QString text;
    std::vector<std::unique_ptr<Element>> children;
};

class PlistError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A prefix before a colon is not part of the name ("x:key" is a key).
QString localName(QStringView qualified)
{
    const qsizetype colon = qualified.lastIndexOf(QLatin1Char(':'));
    return (colon < 0 ? qualified : qualified.mid(colon + 1)).toString();
}

// The root element, or none when the text is not well-formed XML. Namespace processing is off, so an
// undeclared prefix is just part of the name.
std::unique_ptr<Element> parseDocument(const QString &text)
{
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    std::unique_ptr<Element> root;
    std::vector<Element *> open;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            auto element = std::make_unique<Element>();
            element->name = localName(reader.qualifiedName());
            Element *raw = element.get();
            if (open.empty()) {
                if (root)
                    return nullptr;
                root = std::move(element);
            } else {
                open.back()->children.push_back(std::move(element));
            }
            open.push_back(raw);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (open.empty())
                return nullptr;
            open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            // Text belongs to every element it lies in, as a key's or a string's concatenated text.
            for (Element *element : open)
                element->text += reader.text();
            break;
        default:
            break;
        }
    }
    if (reader.hasError() || !root)
        return nullptr;
    return root;
}

Json readValue(const Element &element);

Json readDictionary(const Element &element)
{
    if (element.children.size() % 2 != 0)
        throw PlistError("Invalid dictionary");
    Json map = Json::object();
    for (std::size_t i = 0; i < element.children.size(); i += 2) {
        const Element &key = *element.children[i];
        if (key.name != QLatin1String("key"))
            throw PlistError("Missing key");
        const std::string name = key.text.toStdString();
        if (map.contains(name))
            throw PlistError("Duplicate key");
        map[name] = readValue(*element.children[i + 1]);
    }
    return map;
}

qint64 readInteger(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok)
        throw PlistError("Invalid integer");
    return value;
}

Json readValue(const Element &element)
{
    const QString &name = element.name;
    if (name == QLatin1String("dict"))
        return readDictionary(element);
    if (name == QLatin1String("array")) {
        Json list = Json::array();
        for (const auto &child : element.children)
            list.push_back(readValue(*child));
        return list;
    }
    if (name == QLatin1String("string") || name == QLatin1String("data") || name == QLatin1String("date"))
        return json::string(element.text);
    if (name == QLatin1String("integer"))
        return readInteger(element.text);
    if (name == QLatin1String("true"))
        return true;
    if (name == QLatin1String("false"))
        return false;
    throw PlistError("Unsupported property-list value");
}

} // namespace

std::optional<Json> decodePlist(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const std::unique_ptr<Element> root = parseDocument(text);
    if (!root || root->name != QLatin1String("plist") || root->children.size() != 1)
        return std::nullopt;
    try {
        Json value = readValue(*root->children.front());
        if (!value.is_object())
            return std::nullopt;
        return value;
    } catch (const PlistError &) {
        return std::nullopt;
    }
}

} // namespace lagwarden
