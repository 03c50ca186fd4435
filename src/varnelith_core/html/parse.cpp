// HTML text to a gumbo tree whose memory we own. The tree is freed by releasing every block
// gumbo allocated, never by gumbo_destroy_output: that walks the tree recursively and overflows
// the stack on deeply nested input (about 30,000 levels per MiB of stack).
#include "varnelith_core/html/html.hpp"

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace vl::core {

namespace {

// Every allocation carries a header that links it into the arena's list, so the whole tree
// can be released in one loop, and gumbo's own frees still return memory while it parses.
struct alignas(std::max_align_t) BlockHeader {
  BlockHeader* prev;
  BlockHeader* next;
};

class TrackingArena {
 public:
  TrackingArena() { head_.prev = head_.next = &head_; }
  ~TrackingArena() {
    BlockHeader* block = head_.next;
    while (block != &head_) {
      BlockHeader* next = block->next;
      std::free(block);
      block = next;
    }
  }
  TrackingArena(const TrackingArena&) = delete;
  TrackingArena& operator=(const TrackingArena&) = delete;

  static void* allocate(void* userdata, std::size_t size) {
    auto* arena = static_cast<TrackingArena*>(userdata);
    // Exhausted memory ends the process, as everywhere else in the program; nothing may unwind
    // through gumbo's C frames.
    if (size > std::numeric_limits<std::size_t>::max() - sizeof(BlockHeader)) std::abort();
    auto* block = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (!block) std::abort();
    block->next = arena->head_.next;
    block->prev = &arena->head_;
    arena->head_.next->prev = block;
    arena->head_.next = block;
    return block + 1;
  }

  static void deallocate(void*, void* ptr) {
    if (!ptr) return;
    auto* block = static_cast<BlockHeader*>(ptr) - 1;
    block->prev->next = block->next;
    block->next->prev = block->prev;
    std::free(block);
  }

 private:
  BlockHeader head_;
};

// gumbo takes at most 4 GiB - 1 of input.
constexpr std::size_t max_gumbo_input = std::numeric_limits<std::uint32_t>::max();

}  // namespace

struct HtmlDocument::State {
  std::string text;  // gumbo's nodes point into it
  TrackingArena arena;
  GumboOutput* output = nullptr;
};

HtmlDocument::HtmlDocument(std::unique_ptr<State> state) : state_(std::move(state)) {}
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

HtmlDocument HtmlDocument::parse(std::string_view html) {
  auto state = std::make_unique<State>();
  state->text.assign(html.substr(0, max_gumbo_input));
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &TrackingArena::allocate;
  options.deallocator = &TrackingArena::deallocate;
  options.userdata = &state->arena;
  // Parse errors are not used; recording them copies the open-element stack each time.
  options.max_errors = 0;
  state->output = gumbo_parse_with_options(&options, state->text.data(), state->text.size());
  return HtmlDocument(std::move(state));
}

const GumboNode& HtmlDocument::document() const { return *state_->output->document; }
std::size_t HtmlDocument::input_bytes() const { return state_->text.size(); }

}  // namespace vl::core
