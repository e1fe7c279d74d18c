#pragma once
#include "KolvaneKit/Extensions/Collection+Additions.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace kolvane {

// A last-in-first-out list. With a limit, every push that makes it longer than the limit drops
// the oldest element (one per push). A value type.
template <typename T> class Stack {
  public:
    // Walks a copy of the elements taken when it was made, from the top down.
    class Iterator {
      public:
        explicit Iterator(std::vector<T> collection)
            : collection_(std::move(collection)), index_(static_cast<std::ptrdiff_t>(collection_.size()) - 1) {}

        // The element at the current position (absent outside the elements); the position moves
        // down one either way.
        std::optional<T> next() { return subscript(collection_, index_--); }
        // The element that the last next() returned; absent before the first and past the bottom.
        std::optional<T> previous() const { return subscript(collection_, index_ + 1); }

      private:
        std::vector<T> collection_;
        std::ptrdiff_t index_;
    };

    explicit Stack(T element) { elements_.push_back(std::move(element)); }
    explicit Stack(std::vector<T> elements, std::optional<std::ptrdiff_t> limit = std::nullopt)
        : elements_(std::move(elements)), limit_(limit) {}

    std::optional<T> top() const {
        if (elements_.empty()) return std::nullopt;
        return elements_.back();
    }

    void push(T element) {
        elements_.push_back(std::move(element));
        if (limit_ && static_cast<std::ptrdiff_t>(elements_.size()) > *limit_) elements_.erase(elements_.begin());
    }

    std::optional<T> pop() {
        if (elements_.empty()) return std::nullopt;
        auto element = std::move(elements_.back());
        elements_.pop_back();
        return element;
    }

    // The limit stays.
    void removeAll() {
        elements_.clear();
        elements_.shrink_to_fit();
    }

    // Iterators are shared by reference, like the objects they stand for.
    std::shared_ptr<Iterator> makeIterator() const { return std::make_shared<Iterator>(elements_); }

    // Bottom (oldest) first.
    const std::vector<T>& elements() const { return elements_; }
    std::optional<std::ptrdiff_t> limit() const { return limit_; }
    std::size_t count() const { return elements_.size(); }
    bool isEmpty() const { return elements_.empty(); }

    // Range-for walks from the top down, like makeIterator().
    auto begin() const { return elements_.rbegin(); }
    auto end() const { return elements_.rend(); }

  private:
    std::vector<T> elements_;
    std::optional<std::ptrdiff_t> limit_;
};

} // namespace kolvane
