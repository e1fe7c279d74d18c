#pragma once
#include "Platform/Foundation/Value.hpp"

#include <string>

namespace kolvane {

// An image as encoded data with its type identifier ("public.png", "public.jpeg").
// Nothing here decodes it; it travels as it is, to the pasteboard for example.
class Image {
  public:
    Image(Bytes data, std::string typeIdentifier) : data_(std::move(data)), type_(std::move(typeIdentifier)) {}

    const Bytes& data() const { return data_; }
    const std::string& typeIdentifier() const { return type_; }

    bool operator==(const Image&) const = default;

  private:
    Bytes data_;
    std::string type_;
};

} // namespace kolvane
