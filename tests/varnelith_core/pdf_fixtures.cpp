// Small PDF files written in code for the PDF converter's tests.
#include "varnelith_core/pdf_fixtures.hpp"


#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

namespace vl::test {

std::string encrypt_pdf(const std::string& pdf, const char* user_password, const char* owner_password) {
  QPDF qpdf;
  qpdf.setSuppressWarnings(true);
  // qpdf reads from this memory without copying it, and fetches objects as late as write(), so pdf
  // must outlive both.
  qpdf.processMemoryFile("fixture", pdf.data(), pdf.size());
  QPDFWriter writer(qpdf);
  writer.setOutputMemory();
  writer.setStaticID(true);
  // The six flags and qpdf_r3p_full grant every permission; the last true encrypts the metadata
  // too.
  writer.setR6EncryptionParameters(user_password, owner_password, true, true, true, true, true, true,
                                   qpdf_r3p_full, true);
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  // The explicit size keeps zero bytes in the encrypted output.
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace vl::test
