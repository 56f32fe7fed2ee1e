#include "framework/file_logger.h"

#include "framework/entry_points.h"
#include "framework/factory_interface.h"

namespace ORNEL {

bool FileLogger::init(const std::string& path) {
  mWriter = getFactory()->createStreamWriterFromFile(path);
  return !mWriter.isNull();
}

void FileLogger::onOutputString(const std::string& line) {
  if (!mWriter) return;
  const std::string text = line + "\r\n";
  mWriter->writeBuffer(text.data(), static_cast<uint32_t>(text.size()));
  mWriter->flush();
}

void FileLogger::onOutputString(const std::wstring& line) {
  if (!mWriter) return;
  const std::wstring text = line + L"\r\n";
  mWriter->writeBuffer(text.data(), static_cast<uint32_t>(text.size() * sizeof(wchar_t)));
  mWriter->flush();
}

}  // namespace ORNEL
