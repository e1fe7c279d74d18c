#pragma once
#include "Platform/Foundation/Error.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace kolvane {

// An ICU transform by its ID, e.g. "Any-Latin" (any script written in Latin
// letters), "Latin-ASCII" (diacritics removed) or a chain of them separated by
// ";". An object is not safe to use from two threads at once; `transform` keeps
// one of each ID per thread.
class Transliterator {
  public:
    // Fails with an ICUError "Invalid transliterator ID \"<id>\"" for an ID ICU does not know.
    static Expected<Transliterator> make(std::string_view id);
    // The text passed through the transform of the ID, in the forward direction.
    static Expected<std::string> transform(std::string_view id, std::string_view text);

    Transliterator(Transliterator&&) noexcept;
    Transliterator& operator=(Transliterator&&) noexcept;
    ~Transliterator();

    std::string transliterate(std::string_view text) const;

  private:
    struct Impl;
    explicit Transliterator(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace kolvane
