// Opens the PDF module at the first PDF: a worker that converts only other kinds of file starts
// without poppler, qpdf and the thirty-odd libraries they bring (about half of its start-up).
#include <dlfcn.h>

#include <memory>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "varnelith_core/pdf/libraries.hpp"
#include "varnelith_core/pdf/module_table.hpp"

namespace vl::core::pdf {
namespace {

constexpr const char* module_file_name = "libvarnelith_pdf.so";

struct CloseModule {
  void operator()(void* handle) const { ::dlclose(handle); }
};
using ModuleHandle = std::unique_ptr<void, CloseModule>;

Error not_loaded(std::string_view why) { return fail("PDF support could not be loaded: {}", why); }

// The module is looked for where the program's executables are: beside the running one (the
// kernel's name for it has its links resolved), as the conversion worker is.
Result<std::filesystem::path> module_path() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return not_loaded(fmt::format("the running program's folder is unknown ({})", ec.message()));
  return self.parent_path() / module_file_name;
}

// Opens the module into `handle` and asks it for its libraries.
Result<PdfLibraries> open_module(ModuleHandle& handle) {
  VL_TRY(const std::filesystem::path path, module_path());
  // Kept mapped even after the handle closes at exit: documents that outlive the handle in other
  // static objects still reach their code while they are destroyed.
  handle.reset(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
  if (!handle) {
    const char* why = ::dlerror();
    return not_loaded(why ? why : path.string());
  }
  auto entry = reinterpret_cast<VarnelithPdfModuleEntry>(::dlsym(handle.get(), varnelith_pdf_module_entry));
  const VarnelithPdfModule* table = entry ? entry() : nullptr;
  if (!table || table->size != sizeof(VarnelithPdfModule) || table->version != varnelith_pdf_module_version ||
      !table->text_library || !table->object_library) {
    return not_loaded(fmt::format("{} is not the PDF module of this build", path.string()));
  }
  PdfTextLibrary* text = table->text_library();
  PdfObjectLibrary* objects = table->object_library();
  if (!text || !objects) return not_loaded(fmt::format("{} has no PDF libraries", path.string()));
  return PdfLibraries{*text, *objects};
}

struct LoadedModule {
  ModuleHandle handle;  // declared first: opened by the libraries' initialiser
  Result<PdfLibraries> libraries;
  LoadedModule() : libraries(open_module(handle)) {}
};

}  // namespace

Result<PdfLibraries> pdf_libraries() {
  static const LoadedModule module;  // once, safely against concurrent first calls
  return module.libraries;
}

}  // namespace vl::core::pdf
