#pragma once

#include <string>

namespace corvane {

// The bookmark of one page of a book.
struct QuirebookBookmark {
    std::string id;
    // The book's unique identifier; empty text when it has none.
    std::string bookID;
    std::string title;
    // Counted from 1, one page per spine item.
    int page = 0;

    // A bookmark with a new id.
    static QuirebookBookmark make(std::string bookID, std::string title, int page);
};

} // namespace corvane
