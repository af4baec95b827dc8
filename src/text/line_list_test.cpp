#include "text/line_list.h"

#include <gtest/gtest.h>

#include "text/text_test_support.h"

namespace motravex {
namespace {

using testing::NumberedLine;
using testing::TextFixture;

TEST(LineList, AppendKeepsOrderAndNumbersFromLineCount) {
  TextFixture f;
  f.ws.line_count = 1;
  append_line(f.ws, "first");
  f.ws.line_count = 7;
  append_line(f.ws, "");
  append_line(f.ws, "third");
  EXPECT_EQ(f.lines(), (std::vector<NumberedLine>{{0, "first"}, {6, ""}, {6, "third"}}));
  EXPECT_EQ(f.ws.line_tail->text, "third");
  EXPECT_TRUE(f.ws.line_list->next->has_text);  // an empty text is still a text
}

TEST(LineList, NewNodeHasNoText) {
  LineNode* node = new_line_node();
  EXPECT_FALSE(node->has_text);
  EXPECT_EQ(node->next, nullptr);
  free_lines(node);
}

TEST(LineList, AppendFindsTheEndOfAListBuiltByHand) {
  TextFixture f;
  f.ws.line_list = new_line_node();
  f.ws.line_list->next = new_line_node();
  append_line(f.ws, "after");
  ASSERT_NE(f.ws.line_list->next->next, nullptr);
  EXPECT_EQ(f.ws.line_list->next->next->text, "after");
  EXPECT_EQ(f.ws.line_tail, f.ws.line_list->next->next);
}

TEST(LineList, ResetFreesTheListAndEmptiesTheName) {
  TextFixture f;
  append_line(f.ws, "a");
  append_line(f.ws, "b");
  f.ws.prog_name = "PROG";
  reset_lines(f.ws);
  EXPECT_EQ(f.ws.line_list, nullptr);
  EXPECT_EQ(f.ws.line_tail, nullptr);
  EXPECT_EQ(f.ws.prog_name, "");
  append_line(f.ws, "c");  // a fresh list after the reset, not linked to freed nodes
  EXPECT_EQ(f.lines(), (std::vector<NumberedLine>{{-1, "c"}}));
}

TEST(LineList, NodesOfAFreedListComeBackAsNew) {
  // Freed nodes are kept for the next list: they must come back without their old text,
  // number or link, and carry the new ones.
  TextFixture f;
  f.ws.line_count = 5;
  for (const char* text : {"one", "two", "a line longer than the sixteen bytes kept inline"})
    append_line(f.ws, text);
  reset_lines(f.ws);
  for (int i = 0; i < 3; ++i) {
    LineNode* node = new_line_node();
    EXPECT_FALSE(node->has_text);
    EXPECT_EQ(node->text, "");
    EXPECT_EQ(node->line_number, 0);
    EXPECT_EQ(node->next, nullptr);
    free_lines(node);
  }
  f.ws.line_count = 2;
  append_line(f.ws, "x");
  append_line(f.ws, "");
  EXPECT_EQ(f.lines(), (std::vector<NumberedLine>{{1, "x"}, {1, ""}}));
}

TEST(LineList, FreesAListTooLongForRecursion) {
  TextFixture f;
  for (int i = 0; i < 1'000'000; ++i) append_line(f.ws, "x");
  reset_lines(f.ws);
  EXPECT_EQ(f.ws.line_list, nullptr);
}

}  // namespace
}  // namespace motravex
