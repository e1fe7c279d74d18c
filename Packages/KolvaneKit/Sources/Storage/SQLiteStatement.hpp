/*
 * Wraps one SQLite statement from preparation to finalization. A caller checks isValid(), chains
 * bind() calls in the order of the SQL's parameters, then calls step() until it returns false,
 * reading columns after each true. A false step means either the end or an error, which failed()
 * tells apart. Nothing resets the statement or its parameter counter, so an object serves one run.
 */
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// One prepared statement; texts are always bound, never spliced into SQL.
class SQLiteStatement {
  public:
    SQLiteStatement(sqlite3* database, std::string_view sql) : database_(database) {
        if (sqlite3_prepare_v2(database, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr) != SQLITE_OK)
            statement_ = nullptr;
    }
    ~SQLiteStatement() { sqlite3_finalize(statement_); }
    // A copy would finalize the same statement a second time.
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    bool isValid() const { return statement_ != nullptr; }

    SQLiteStatement& bind(std::string_view text) {
        // Parameters count from 1, so the index is raised before use: the first bind fills
        // parameter 1. SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go
        // away before step().
        sqlite3_bind_text(statement_, ++index_, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // Without this overload and the next, a string or a literal would convert equally well to a
    // view and to an optional, and the call would be ambiguous.
    SQLiteStatement& bind(const std::string& text) { return bind(std::string_view(text)); }
    SQLiteStatement& bind(const char* text) { return bind(std::string_view(text)); }
    SQLiteStatement& bind(const std::optional<std::string>& text) {
        if (!text) {
            sqlite3_bind_null(statement_, ++index_);
            return *this;
        }
        return bind(std::string_view(*text));
    }
    SQLiteStatement& bind(std::int64_t number) {
        sqlite3_bind_int64(statement_, ++index_, number);
        return *this;
    }
    SQLiteStatement& bind(std::optional<std::int64_t> number) {
        if (!number) {
            sqlite3_bind_null(statement_, ++index_);
            return *this;
        }
        return bind(*number);
    }

    // True while there is a row; a failure ends the rows and sets failed().
    bool step() {
        const int result = sqlite3_step(statement_);
        if (result == SQLITE_ROW) return true;
        // Anything but a row or a normal end counts as a failure, a busy database included.
        failed_ = result != SQLITE_DONE;
        return false;
    }
    bool failed() const { return failed_; }

    std::string text(int column) const {
        // Columns count from 0. The text is fetched before its byte count, since fetching may
        // convert the value and change its length; the count keeps embedded NULs. NULL comes back
        // as an empty string.
        const auto* bytes = sqlite3_column_text(statement_, column);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                                   static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                     : std::string();
    }
    std::optional<std::string> optionalText(int column) const {
        // Tells NULL from an empty text, which text() cannot. The type is asked first because it
        // is no longer defined after a conversion.
        if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
        return text(column);
    }
    std::optional<std::int64_t> optionalInteger(int column) const {
        if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_int64(statement_, column);
    }

  private:
    sqlite3* database_;
    sqlite3_stmt* statement_ = nullptr;
    int index_ = 0;
    bool failed_ = false;
};

} // namespace kolvane
