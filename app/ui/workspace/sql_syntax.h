// The SQL colouring rules as pure functions over UTF-16 text. Six ICU
// patterns run in order over the whole text and each paints its matches, so
// a later rule wins character by character; every offset is in UTF-16 units.
// Only the block-comment rule can cross a line break: the other five never
// match one, so they give the same result on any run of whole lines as on the
// whole text. The editor's incremental highlighter relies on that and on the
// line-level pieces below, which reproduce the block-comment rule from a
// line's state at its start.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <span>
#include <vector>

namespace marlix::app {

enum class SyntaxRole : std::uint8_t { Base, Keyword, Function, String, Number, Comment };

// One run of units with the same role.
struct SyntaxSpan {
  qsizetype start = 0;
  qsizetype length = 0;
  SyntaxRole role = SyntaxRole::Base;
  friend bool operator==(const SyntaxSpan&, const SyntaxSpan&) = default;
};

// The role of every unit of `text`: all Base, then the six rules in order.
std::vector<SyntaxRole> sqlSyntaxRoles(QStringView text);
// The runs of sqlSyntaxRoles(text) that are not Base, in order.
std::vector<SyntaxSpan> sqlSyntaxSpans(QStringView text);
// The runs of `roles` that are not Base, each start shifted by `offset`.
std::vector<SyntaxSpan> coloredRuns(std::span<const SyntaxRole> roles, qsizetype offset = 0);

// The rules after the block comment (line comment, string, number, function
// name, keyword), painted in order over `roles`, which holds one role per
// unit of `text`.
void paintLineRules(QStringView text, std::span<SyntaxRole> roles);

// How a line moves the block-comment state: whether a comment is open at the
// line's end, for each state at its start.
struct CommentTransfer {
  bool openAfterClosedStart = false;  // the line starts outside a comment
  bool openAfterOpenStart = false;    // the line starts inside one
  friend bool operator==(const CommentTransfer&, const CommentTransfer&) = default;
};
CommentTransfer commentTransfer(QStringView line);

// The block-comment rule on one line: `openAtStart` says whether a comment
// opened on an earlier line is still open at this line's start, `tailCloses`
// whether a comment still open at this line's end is closed on a later line
// (one that never closes is no match and stays uncoloured).
void paintLineComments(QStringView line, bool openAtStart, bool tailCloses,
                       std::span<SyntaxRole> roles);

}  // namespace marlix::app
