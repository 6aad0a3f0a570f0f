#pragma once

#include <optional>

#include <QString>

namespace lagwarden {

// The user's own name and logo on the evidence report, from the settings reportBrandName and
// reportBrandLogoUrl. Made only through create, so a brand always passes its checks: the name goes into
// Markdown image text and the address into an image source, so neither may carry what breaks them out.
class ReportBrand {
public:
    // Nothing when the cleaned name is not 1 to 80 characters or holds "[", "]" or a control character,
    // or when a logo address is given that is not an https address with a host, or holds white space or
    // one of "()<>". An absent or blank address means no logo.
    static std::optional<ReportBrand> create(std::optional<QString> logoUrl, const QString &name);

    const QString &name() const { return _name; }
    const std::optional<QString> &logoUrl() const { return _logoUrl; }

    friend bool operator==(const ReportBrand &, const ReportBrand &) = default;

private:
    ReportBrand(QString name, std::optional<QString> logoUrl)
        : _name(std::move(name))
        , _logoUrl(std::move(logoUrl))
    {
    }

    QString _name;
    std::optional<QString> _logoUrl;
};

} // namespace lagwarden
