// The data language: "name = value;" entries whose values are numbers,
// strings (quoted, or bare words), true/false, lists [...], sets {...},
// tuples <...> or #< field: value >#, indexed maps #[ key: value ]# and
// integer ranges a..b. Commas between items are
// optional, as items are literals. Data files can be large, so the parser
// reads tokens as it goes, with one token of lookahead.
#include <algorithm>
#include <cmath>

#include "opl/parse_support.hpp"

namespace tarvo::opl {

namespace {

// Turns data text into a DataFile by recursive descent, in one pass from left to right. run()
// reads the entries, value() reads one value and calls itself for what lists, sets, tuples and
// maps hold, and scalar() reads the leaves, two of which make a range. They share one lookahead
// token, cur_, which advance() replaces, so whatever is still needed of a token must be copied
// before moving on. The first fault throws, so no partly read DataFile is returned.
class DataParser : ParseCore {
 public:
  // The first advance() loads cur_, which the reading methods expect to hold the token not yet
  // consumed.
  explicit DataParser(std::string_view text) : ParseCore(text, Source::Data), lex_(text, Source::Data) { advance(); }

  DataFile run() {
    DataFile f;
    while (cur_.kind != Tok::End) {
      // Semicolons without an entry are skipped, so "a = 1;; b = 2;" gives two entries.
      if (accept(";")) continue;
      Token t = cur_;
      if (t.kind != Tok::Ident) expected("a data name");
      // Tested while the word is still the current token: once past it, expect("=") would report
      // the token that follows instead of the connection.
      refuse_connection(t);
      if (t.is_word("prepare"))
        fail_at_word(t,
                     "expected a data name, found 'prepare' (script code that prepares data is not run: "
                     "give the values in the data file)");
      advance();
      // Refused just when a string follows, so "include = 3;" is still an entry of that name;
      // 'prepare' above is refused whatever follows.
      if (t.is_word("include") && cur_.kind == Tok::String)
        fail_at_word(t,
                     "expected a data name, found 'include' (included files are not read: put their values in "
                     "the data file)");
      if (cur_.is_word("from") || cur_.is_word("to")) {
        Token how = cur_;
        advance();
        // In "x from SheetRead(...)" the connection word gives the more exact message; after any
        // other token the error below points at 'from' or 'to'.
        refuse_connection(cur_.kind == Tok::Ident ? cur_ : how);
        fail_at(how, "expected '=', found '" + std::string(how.text) +
                         "' (data read from or written to a spreadsheet or database is not supported: give the "
                         "values in the data file)");
      }
      DataEntry e;
      e.name = std::string(t.text);
      e.line = t.line;
      e.pos = off(t);
      expect("=");
      e.value = value();
      if (cur_.is_word("invoke"))
        fail_at(cur_,
                "expected ';', found 'invoke' (script functions are not run: give the values in the data "
                "file)");
      // The last entry needs its semicolon too: a text that ends after "a = 1" is refused here.
      expect(";");
      f.assignments.push_back(std::move(e));
    }
    return f;
  }

 private:
  // Spreadsheet and database connections of OPL data files, refused by name.
  void refuse_connection(const Token& t) const {
    static constexpr std::string_view words[] = {"SheetConnection", "SheetRead", "SheetWrite", "DBConnection",
                                                 "DBRead",          "DBUpdate",  "DBExecute",  "DBWrite"};
    if (t.kind != Tok::Ident || std::find(std::begin(words), std::end(words), t.text) == std::end(words)) return;
    bool sheet = t.text.substr(0, 5) == "Sheet";
    fail_at_word(t, "expected data values, found '" + std::string(t.text) + "' (" +
                        (sheet ? "spreadsheet" : "database") +
                        " connections are not supported: give the values in the data file)");
  }

  // Moves to the next token; the string text of the one passed goes to `str_`.
  void advance() {
    poll_interrupt();
    // This must come before cur_str_ is refilled. With "a" current and "b" next, str_ becomes a
    // and cur_str_ becomes b, so a caller that has just passed "a" still finds its text.
    str_ = std::move(cur_str_);
    cur_ = lex_.next();
    if (cur_.kind == Tok::String) cur_str_ = std::move(lex_.string_value());
  }
  bool accept(std::string_view punct) {
    if (!cur_.is(punct)) return false;
    advance();
    return true;
  }
  [[noreturn]] void expected(const std::string& what) const {
    fail_at(cur_, "expected " + what + ", found " + describe(cur_));
  }
  void expect(std::string_view punct) {
    if (!cur_.is(punct)) expected("'" + std::string(punct) + "'");
    advance();
  }

  DVal scalar() {
    Token t = cur_;
    DVal v;
    v.line = t.line;
    if (t.is("-") || t.is("+")) {
      bool negative = t.is("-");
      advance();
      Token n = cur_;
      if (n.is_word("infinity")) {
        advance();
        v.kind = DVal::Float;
        v.f = negative ? -HUGE_VAL : HUGE_VAL;
        return v;
      }
      // A sign takes a numeric literal or infinity, so "-maxint" ends here. cur_ is still the
      // token after the sign, which is the one the message describes.
      if (n.kind != Tok::Int && n.kind != Tok::Float) expected("a number after '" + std::string(t.text) + "'");
      advance();
      DVal out = number_value(n, negative);
      out.line = v.line;
      return out;
    }
    switch (t.kind) {
      case Tok::Int:
      case Tok::Float: advance(); return number_value(t, false);
      case Tok::String:
        // The text reaches str_ through this advance(), so it has to run before the move below.
        advance();
        v.kind = DVal::Str;
        v.s() = std::move(str_);
        return v;
      case Tok::Ident:
        // Quoted text was taken by the String case, so "true" in quotes stays a string while the
        // bare word becomes a Bool.
        if (t.is_word("true") || t.is_word("false")) {
          advance();
          v.kind = DVal::Bool;
          v.b = t.is_word("true");
          return v;
        }
        if (t.is_word("infinity")) {
          advance();
          v.kind = DVal::Float;
          v.f = HUGE_VAL;
          return v;
        }
        if (t.is_word("maxint")) {
          advance();
          v.kind = DVal::Int;
          v.i = 2147483647;
          return v;
        }
        // A bare word is a string, as OPL reads it: Products = { gas chloride };
        advance();
        v.kind = DVal::Str;
        v.s() = std::string(t.text);
        return v;
      default: expected("a value");
    }
  }

  DVal value() {
    Token t = cur_;
    Nest nest(*this, t);
    DVal v;
    v.line = t.line;
    if (t.is("[") || t.is("{")) {
      bool list = t.is("[");
      v.kind = list ? DVal::List : DVal::Set;
      std::string_view close = list ? "]" : "}";
      advance();
      std::vector<DVal>& items = v.items();
      while (!cur_.is(close)) {
        // An unclosed list would fail without this test too, inside scalar(), but with "expected a
        // value" and no mention of the missing bracket.
        if (cur_.kind == Tok::End) expected("'" + std::string(close) + "'");
        items.push_back(value());
        // At most one comma is taken after an item: [1 2, 3,] reads as three items, while [1,,2]
        // fails when value() meets the second comma.
        accept(",");
      }
      advance();
    } else if (t.is("<")) {
      v.kind = DVal::Tuple;
      advance();
      while (!cur_.is(">")) {
        if (cur_.kind == Tok::End) expected("'>'");
        v.items().push_back(value());
        accept(",");
      }
      advance();
      if (v.items().empty()) fail_at(t, "expected a tuple with at least one item, found '<>'");
    } else if (t.is("#<")) {
      // A tuple by field names; the checks put the fields in the type's order.
      v.kind = DVal::Map;
      // Both #< and #[ give a Map, so this flag is what tells field names from ordinary string
      // keys.
      v.named = true;
      advance();
      while (!cur_.is(">#")) {
        if (cur_.kind != Tok::Ident) expected("a field name or '>#'");
        DVal key;
        key.kind = DVal::Str;
        key.line = cur_.line;
        key.s() = std::string(cur_.text);
        advance();
        expect(":");
        DVal val = value();
        v.entries().emplace_back(std::move(key), std::move(val));
        accept(",");
      }
      advance();
    } else if (t.is("#[")) {
      v.kind = DVal::Map;
      advance();
      while (!cur_.is("]#")) {
        if (cur_.kind == Tok::End) expected("']#'");
        DVal key = value();
        expect(":");
        DVal val = value();
        // Entries stay in the order written, and a key given twice yields two entries at this
        // stage.
        v.entries().emplace_back(std::move(key), std::move(val));
        accept(",");
      }
      advance();
    } else {
      DVal s = scalar();
      // One token decides: 7 without '..' after it is returned as a scalar, while 1..5 becomes a
      // Range holding the items 1 and 5. The bounds are not compared, so 5..1 is accepted here as
      // well.
      if (!cur_.is("..")) return s;
      Token dots = cur_;
      advance();
      DVal e = scalar();
      if (!s.is_integer() || !e.is_integer())
        fail_at(dots, "expected integer bounds for a range 'a..b', found " + data_text(s) + ".." + data_text(e));
      v.kind = DVal::Range;
      v.items().push_back(std::move(s));
      v.items().push_back(std::move(e));
    }
    return v;
  }

  Lexer lex_;
  Token cur_{Tok::End, 1, {}};
  std::string str_, cur_str_;
};

}  // namespace

DataFile parse_data(std::string_view text) { return DataParser(text).run(); }

}  // namespace tarvo::opl
