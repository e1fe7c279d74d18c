/*
 * Runs a shared detector over text and turns its matches into URLs. The two yes-or-no questions
 * are answered from the list that detectLinks() returns, so they follow its rules on what is left
 * out.
 */
#include "KolvaneKit/Helpers/LinkDetection.hpp"

#include "Platform/Foundation/DataDetector.hpp"

namespace kolvane {
namespace {

const DataDetector* linkDetector() {
    static const std::shared_ptr<const DataDetector> detector = DataDetector::makeLinkDetector();
    return detector.get();
}

} // namespace

std::vector<URL> LinkDetection::detectLinks(std::string_view text) {
    std::vector<URL> links;
    const auto* detector = linkDetector();
    if (!detector) return links;
    for (const auto& match : detector->matches(text)) {
        // Skips a range reaching past the text, which substr() would otherwise cut short or reject
        // with an exception.
        if (match.location + match.length > text.size()) continue;
        if (auto url = URL::parse(text.substr(match.location, match.length))) links.push_back(std::move(*url));
    }
    return links;
}

bool LinkDetection::containsLink(std::string_view text) {
    return !detectLinks(text).empty();
}

bool LinkDetection::isLink(std::string_view text) {
    auto links = detectLinks(text);
    return links.size() == 1 && links.front().absoluteString() == text;
}

} // namespace kolvane
