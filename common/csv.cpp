#include "common/csv.h"

#include <algorithm>

namespace kv {

namespace {

// One table lookup per character instead of a search of the set per field.
struct ByteSet {
  bool in[256] = {};
  constexpr ByteSet(std::string_view members) {
    for (char c : members) in[static_cast<unsigned char>(c)] = true;
  }
  bool operator()(char c) const { return in[static_cast<unsigned char>(c)]; }
};
constexpr ByteSet kNeedsQuotes(",\"\r\n");
constexpr ByteSet kEndsPlainField(",\r\n");

size_t plain_run_end(std::string_view text, size_t from) {
  while (from < text.size() && !kEndsPlainField(text[from])) ++from;
  return from;
}

}  // namespace

void append_csv_field(std::string& out, std::string_view value) {
  bool quote = false;
  for (char c : value) {
    if (kNeedsQuotes(c)) {
      quote = true;
      break;
    }
  }
  if (!quote) {
    out.append(value);
    return;
  }
  out += '"';
  for (;;) {
    const size_t q = value.find('"');
    if (q == std::string_view::npos) break;
    out.append(value.data(), q + 1);
    out += '"';
    value.remove_prefix(q + 1);
  }
  out.append(value);
  out += '"';
}

std::string csv_field(std::string_view value) {
  std::string out;
  append_csv_field(out, value);
  return out;
}

std::string csv_record(const CsvRecord& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    append_csv_field(out, fields[i]);
  }
  out += "\r\n";
  return out;
}

void CsvReader::add_copy(std::vector<std::string_view>& fields, size_t begin) {
  copies_.push_back({fields.size(), begin, scratch_.size() - begin});
  fields.emplace_back();
}

bool CsvReader::next(std::vector<std::string_view>& fields) {
  fields.clear();
  copies_.clear();
  scratch_.clear();
  const size_t n = text_.size();
  if (at_ >= n) return false;

  auto skip_line_end = [&] {
    if (text_[at_++] == '\r' && at_ < n && text_[at_] == '\n') ++at_;
  };
  // After a field: a comma starts the next one (true); a line end or the
  // end of the text ends the record (false).
  auto field_ended = [&] {
    if (at_ >= n) return false;
    if (text_[at_] == ',') {
      ++at_;
      return true;
    }
    skip_line_end();
    return false;
  };

  if (text_[at_] == '\r' || text_[at_] == '\n') {
    // A blank line: a record without fields.
    skip_line_end();
    return true;
  }
  for (;;) {
    if (at_ >= n) {
      // A comma at the very end: one more, empty, field.
      fields.emplace_back(text_.data() + at_, 0);
      break;
    }
    const char c = text_[at_];
    if (c != '"') {
      const size_t end = plain_run_end(text_, at_);
      fields.emplace_back(text_.data() + at_, end - at_);
      at_ = end;
      if (field_ended()) continue;
      break;
    }
    // A quoted field: a view between the quotes unless a doubled quote or
    // text after the closing quote makes it a copy.
    size_t from = at_ + 1;
    size_t copy_begin = 0;
    bool copied = false;
    for (;;) {
      const size_t q = text_.find('"', from);
      if (q == std::string_view::npos) {
        // Never closed: kept as read, to the end of the text.
        if (copied) {
          scratch_.append(text_.data() + from, n - from);
          add_copy(fields, copy_begin);
        } else {
          fields.emplace_back(text_.data() + from, n - from);
        }
        at_ = n;
        break;
      }
      if (q + 1 < n && text_[q + 1] == '"') {
        if (!copied) {
          copied = true;
          copy_begin = scratch_.size();
        }
        scratch_.append(text_.data() + from, q + 1 - from);
        from = q + 2;
        continue;
      }
      const size_t after = q + 1;
      if (after < n && !kEndsPlainField(text_[after])) {
        // Text after the closing quote belongs to the field, quotes and all.
        if (!copied) {
          copied = true;
          copy_begin = scratch_.size();
        }
        scratch_.append(text_.data() + from, q - from);
        const size_t end = plain_run_end(text_, after);
        scratch_.append(text_.data() + after, end - after);
        add_copy(fields, copy_begin);
        at_ = end;
        break;
      }
      if (copied) {
        scratch_.append(text_.data() + from, q - from);
        add_copy(fields, copy_begin);
      } else {
        fields.emplace_back(text_.data() + from, q - from);
      }
      at_ = after;
      break;
    }
    if (field_ended()) continue;
    break;
  }
  // The buffer may have moved while the record grew: copied fields point
  // into it only now.
  for (const Copy& c : copies_) fields[c.field] = std::string_view(scratch_).substr(c.begin, c.size);
  return true;
}

std::string_view strip_bom(std::string_view text) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  return text;
}

std::vector<CsvRecord> csv_parse(std::string_view text) {
  // A small state machine in the manner of the spreadsheet-era readers that
  // wrote and read these files: lenient about stray quotes, strict about
  // nothing.
  enum class State { start_record, start_field, in_field, in_quoted, quote_in_quoted, eat_crnl };
  std::vector<CsvRecord> records;
  CsvRecord record;
  std::string field;
  State state = State::start_record;

  auto end_field = [&] {
    record.push_back(std::move(field));
    field.clear();
  };
  auto end_record = [&] {
    // The next record is most likely as wide as this one: one allocation
    // for its fields instead of one per doubling.
    const size_t width = record.size();
    records.push_back(std::move(record));
    record.clear();
    record.reserve(width);
  };
  // Plain runs go into the field with one append instead of one per
  // character. Each answers the index of the last character it took.
  auto append_plain_run = [&](size_t i) {
    size_t end = i;
    while (end < text.size() && text[end] != ',' && text[end] != '\r' && text[end] != '\n') ++end;
    field.append(text.data() + i, end - i);
    return end - 1;
  };
  auto append_quoted_run = [&](size_t i) {
    size_t end = std::min(text.find('"', i), text.size());
    field.append(text.data() + i, end - i);
    return end - 1;
  };

  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (state) {
      case State::start_record:
        if (c == '\n' || c == '\r') {
          // A blank line: an empty record.
          end_record();
          state = c == '\r' ? State::eat_crnl : State::start_record;
          break;
        }
        state = State::start_field;
        [[fallthrough]];
      case State::start_field:
        if (c == '\n' || c == '\r') {
          end_field();
          end_record();
          state = c == '\r' ? State::eat_crnl : State::start_record;
        } else if (c == '"') {
          state = State::in_quoted;
        } else if (c == ',') {
          end_field();
        } else {
          i = append_plain_run(i);
          state = State::in_field;
        }
        break;
      case State::in_field:
        if (c == '\n' || c == '\r') {
          end_field();
          end_record();
          state = c == '\r' ? State::eat_crnl : State::start_record;
        } else if (c == ',') {
          end_field();
          state = State::start_field;
        } else {
          i = append_plain_run(i);
        }
        break;
      case State::in_quoted:
        if (c == '"') state = State::quote_in_quoted;
        else i = append_quoted_run(i);
        break;
      case State::quote_in_quoted:
        if (c == '"') {
          field += '"';
          state = State::in_quoted;
        } else if (c == ',') {
          end_field();
          state = State::start_field;
        } else if (c == '\n' || c == '\r') {
          end_field();
          end_record();
          state = c == '\r' ? State::eat_crnl : State::start_record;
        } else {
          field += c;
          state = State::in_field;
        }
        break;
      case State::eat_crnl:
        if (c == '\n') {
          state = State::start_record;
        } else {
          state = State::start_record;
          --i;  // the CR ended the record; read this character afresh
        }
        break;
    }
  }
  if (state != State::start_record && state != State::eat_crnl) {
    end_field();
    end_record();
  }
  return records;
}

}  // namespace kv
