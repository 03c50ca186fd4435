// The object reader on qpdf: stream filter repair, content statistics, content operators.
#include <exception>
#include <set>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Count.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "varnelith_core/pdf/module/adapters.hpp"

namespace vl::core::pdf {
namespace {

// A filter that decodes to nothing is a failure only when there was more than this to decode.
constexpr std::uint64_t empty_decode_tolerance = 32;

// The stream dictionary entries that the repair makes direct. The page statistics look at /Filter
// alone.
const char* const filter_keys[] = {"/Filter", "/DecodeParms"};

// Counts the stream's bytes as stored: with qpdf_dl_none no filter is undone, and the data runs
// through the counter into a sink, so nothing is buffered.
std::uint64_t raw_length(QPDFObjectHandle& stream) {
  Pl_Discard discard;
  Pl_Count count("raw", &discard);
  stream.pipeStreamData(&count, 0, qpdf_dl_none, true);
  return static_cast<std::uint64_t>(count.getCount());
}

// Decodes through every filter; false when a filter fails or cannot be applied at all.
bool decodes(QPDFObjectHandle& stream, std::uint64_t raw) {
  Pl_Discard discard;
  Pl_Count count("decoded", &discard);
  bool attempted = false;
  // When a filter is unknown to qpdf the data is passed through undecoded and `attempted` stays
  // false. The byte count alone would then look like a success, so both results are checked.
  const bool ok = stream.pipeStreamData(&count, &attempted, 0, qpdf_dl_all, true, false);
  if (!ok || !attempted) return false;
  // 20 stored bytes that decode to nothing pass, since even an empty compressed stream takes a few
  // bytes; 33 that decode to nothing fail.
  return count.getCount() > 0 || raw <= empty_decode_tolerance;
}

// Strings are copied as bytes and arrays are converted one level deep. Any other object, or an
// array inside an array, becomes a default operand, so the items keep their positions: [(A) -120
// (B)] gives three items, the middle one without bytes.
ContentOperand to_operand(QPDFObjectHandle object, bool nested = false) {
  ContentOperand out;
  if (object.isString()) {
    out.kind = ContentOperand::Kind::string;
    out.bytes = object.getStringValue();
  } else if (object.isArray() && !nested) {
    out.kind = ContentOperand::Kind::array;
    const int n = object.getArrayNItems();
    out.items.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out.items.push_back(to_operand(object.getArrayItem(i), true));
  }
  return out;
}

// Hands qpdf's parsed objects to our visitor one operator at a time.
class OperatorFeed final : public QPDFObjectHandle::ParserCallbacks {
 public:
  explicit OperatorFeed(ContentVisitor& visitor) : visitor_(visitor) {}

  void handleObject(QPDFObjectHandle object) override {
    // In a content stream operands come before their operator, so they are gathered here until the
    // operator arrives.
    if (!object.isOperator()) {
      // The text operators read only their first and last operand.
      if (operands_ == 0) first_ = object;
      // With a single operand first_ and last_ are the same object; with three, as in 2 0 (Hi) ",
      // they are the 2 and the string.
      last_ = object;
      ++operands_;
      return;
    }
    const std::string op = object.getOperatorValue();
    bool go_on = true;
    // Operands are converted for text-showing operators alone. A visitor gets null pointers with
    // any other operator, even one that had operands.
    if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
      std::optional<ContentOperand> first, last;
      if (operands_ > 0) first = to_operand(first_), last = to_operand(last_);
      // The pointers lead to locals of this call, so a visitor must copy what it wants to keep.
      go_on = visitor_.on_operation(op, first ? &*first : nullptr, last ? &*last : nullptr);
    } else {
      go_on = visitor_.on_operation(op, nullptr, nullptr);
    }
    // Cleared before a possible stop and after any operator; otherwise an operator without
    // operands would be handed those of the one before.
    operands_ = 0;
    first_ = last_ = QPDFObjectHandle();
    if (!go_on) {
      stopped = true;
      // Leaves by an exception that parseContentStream catches itself, so nothing may follow it
      // here and the visit still ends as a success.
      terminateParsing();
    }
  }
  void handleEOF() override {}

  bool stopped = false;

 private:
  ContentVisitor& visitor_;
  QPDFObjectHandle first_, last_;
  std::size_t operands_ = 0;
};

// Apart from the constructor, the public methods turn library exceptions into plain results. They
// share one in-memory document: a filter repair is seen by the statistics, page visits and writing
// that come after it.
class QpdfDocument final : public PdfObjectDocument {
 public:
  // `bytes` keeps the data of a document read from memory alive.
  QpdfDocument(std::unique_ptr<QPDF> qpdf, std::shared_ptr<const PdfBytes> bytes)
      : bytes_(std::move(bytes)), qpdf_(std::move(qpdf)) {}

  // Replaces referenced filter entries by direct copies, in memory only; write_bytes makes the
  // result permanent. Returns the number of streams changed, not of entries: a stream with both
  // keys repaired counts once.
  std::size_t repair_indirect_stream_filters() override {
    struct Entry {
      const char* key;
      QPDFObjGen stream;
      QPDFObjectHandle copy;
    };
    // Changes wait until all objects have been looked through, so a fault midway returns 0 with no
    // entry replaced.
    std::vector<Entry> entries;
    try {
      for (auto& object : qpdf_->getAllObjects()) {
        if (!object.isStream()) continue;
        QPDFObjectHandle dict = object.getDict();
        for (const char* key : filter_keys) {
          if (!dict.hasKey(key)) continue;
          QPDFObjectHandle value = dict.getKey(key);
          if (!value.isIndirect()) continue;
          // A dangling reference reads as null and stays; a stream cannot be copied and stays.
          if (value.isNull() || value.isStream()) continue;
          // The copy is direct at its top level only; references inside a copied array or
          // dictionary stay references.
          entries.push_back({key, object.getObjGen(), value.shallowCopy()});
        }
      }
    } catch (const std::exception&) {
      return 0;  // the repair never fails: an unreadable object table repairs nothing
    }
    std::set<QPDFObjGen> repaired;
    for (auto& entry : entries) {
      try {
        QPDFObjectHandle stream = qpdf_->getObject(entry.stream);
        if (!stream.isStream()) continue;
        stream.getDict().replaceKey(entry.key, entry.copy);
        repaired.insert(entry.stream);
      } catch (const std::exception&) {
      }
    }
    return repaired.size();
  }

  // `first` counts from 0, while page_number in the records counts from 1. An unreadable page tree
  // gives an empty list.
  std::vector<PageContentStats> page_content_stats(std::size_t first, std::size_t count) override {
    std::vector<PageContentStats> out;
    std::vector<QPDFObjectHandle> page_list;
    try {
      page_list = qpdf_->getAllPages();
    } catch (const std::exception&) {
      return out;
    }
    // The inner min keeps the unsigned subtraction from wrapping. Of 10 pages, first 8 and count 5
    // give end 10; first 12 gives end 12, so the loop does not run.
    const std::size_t end = first + std::min(count, page_list.size() - std::min(first, page_list.size()));
    for (std::size_t i = first; i < end; ++i) {
      PageContentStats record;
      record.page_number = static_cast<std::uint32_t>(i + 1);
      for (QPDFObjectHandle stream : content_objects(page_list[i])) {
        try {
          if (!stream.isStream()) continue;
          const std::uint64_t raw = raw_length(stream);
          // Added before the filter is looked at, so streams without a filter or with a broken one
          // count too.
          record.content_bytes += raw;
          QPDFObjectHandle dict = stream.getDict();
          if (!dict.hasKey("/Filter")) continue;
          // Counted as failed without trying to decode. Repairing the filters first makes such
          // entries direct, so the order of the two calls changes this result.
          if (dict.getKey("/Filter").isIndirect()) {
            record.filter_by_reference = true;
            record.decode_failed = true;
            continue;
          }
          if (!decodes(stream, raw)) record.decode_failed = true;
        } catch (const std::exception&) {
          record.decode_failed = true;
        }
      }
      out.push_back(record);
    }
    return out;
  }

  // An unreadable page tree counts as 0 pages, so callers that loop over the pages do nothing.
  std::size_t page_count() override {
    try {
      return qpdf_->getAllPages().size();
    } catch (const std::exception&) {
      return 0;
    }
  }

  // Works in two stages, which the failure kind tells apart: `read` for finding the page and
  // decoding its data, `parse` for going through the operators. `index` counts from 0.
  std::optional<ContentFailure> visit_page_content(std::size_t index, ContentVisitor& visitor) override {
    std::string content;
    try {
      const auto& page_list = qpdf_->getAllPages();
      if (index >= page_list.size()) return ContentFailure{ContentFailure::Kind::read, "no such page"};
      Pl_Buffer buffer("page content");
      // Joins the page's content streams into one buffer, because an operator and its operands may
      // lie in different streams of a /Contents array.
      QPDFPageObjectHelper(page_list[index]).pipeContents(&buffer);
      auto data = buffer.getBufferSharedPointer();
      if (data) content.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    } catch (const std::exception& e) {
      return ContentFailure{ContentFailure::Kind::read, e.what()};
    }
    try {
      // Made at the first visit and reused for later pages. A new stream needs an owning document,
      // and adding it to qpdf_ would put it among the objects that the filter repair walks.
      if (!scratch_) {
        scratch_ = std::make_unique<QPDF>();
        scratch_->setSuppressWarnings(true);
        scratch_->emptyPDF();
      }
      QPDFObjectHandle stream = QPDFObjectHandle::newStream(scratch_.get(), content);
      OperatorFeed feed(visitor);
      // The visitor is called from within this call, so a standard exception that it throws is
      // also reported as a parse failure.
      QPDFObjectHandle::parseContentStream(stream, &feed);
      // The scratch document would otherwise keep every page's content.
      stream.replaceStreamData(std::string(), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    } catch (const std::exception& e) {
      return ContentFailure{ContentFailure::Kind::parse, e.what()};
    }
    return std::nullopt;
  }

  Result<std::string> write_bytes() override {
    try {
      QPDFWriter writer(*qpdf_);
      writer.setOutputMemory();
      writer.setPreserveEncryption(false);
      // Together with the next setting this copies stream data as stored, so a stream that cannot
      // be decoded does not stop the writing.
      writer.setDecodeLevel(qpdf_dl_none);
      writer.setCompressStreams(false);
      writer.write();
      auto buffer = writer.getBufferSharedPointer();
      return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    } catch (const std::exception& e) {
      return fail("Failed to write the repaired PDF: {}", e.what());
    }
  }

 private:
  // The page's content streams: /Contents as one stream or an array of them.
  static std::vector<QPDFObjectHandle> content_objects(QPDFObjectHandle page) {
    try {
      QPDFObjectHandle contents = page.getKey("/Contents");
      if (contents.isArray()) return contents.getArrayAsVector();
      // A page without /Contents yields one null object here, which the statistics skip as not a
      // stream.
      return {contents};
    } catch (const std::exception&) {
      return {};
    }
  }

  std::shared_ptr<const PdfBytes> bytes_;  // declared first: destroyed after the document
  std::unique_ptr<QPDF> qpdf_;
  std::unique_ptr<QPDF> scratch_;  // owner of the streams that page contents are parsed from
};

class QpdfLibrary final : public PdfObjectLibrary {
 public:
  Loaded<PdfObjectDocument> load_file(const std::filesystem::path& path) override {
    Loaded<PdfObjectDocument> out;
    try {
      auto qpdf = std::make_unique<QPDF>();
      qpdf->setSuppressWarnings(true);
      qpdf->setAttemptRecovery(true);
      // From memory: reading objects from the file costs a seek and a read for each.
      auto bytes = read_pdf_bytes(path);
      if (bytes) {
        // qpdf reads from this buffer without copying it, so `bytes` is handed to the document
        // below to live as long as it does. The path only names the input in messages.
        qpdf->processMemoryFile(path.c_str(), bytes->data(), bytes->size());
      } else {
        qpdf->processFile(path.c_str());
      }
      out.document = std::make_unique<QpdfDocument>(std::move(qpdf), std::move(bytes));
    } catch (const QPDFExc& e) {
      // QPDFExc is itself a std::exception, so it has to be caught first for the password case to
      // be told apart.
      out.needs_password = e.getErrorCode() == qpdf_e_password;
      out.error = e.getMessageDetail();
    } catch (const std::exception& e) {
      out.error = e.what();
    }
    return out;
  }
};

}  // namespace

// One instance, made at the first call and shared by all callers, who do not own it.
PdfObjectLibrary& qpdf_object_library() {
  static QpdfLibrary library;
  return library;
}

}  // namespace vl::core::pdf
