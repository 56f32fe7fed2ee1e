#include "framework/file_logger.h"

#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/file_stream_writer.h"

namespace ORNEL {

bool FileLogger::init(const std::string& path) {
  RefPtr<IStreamWriter> writer = getFactory()->createStreamWriterFromFile(path);
  ThreadLock::Guard guard(lock());
  mPath = path;
  mWriter = writer;
  return !mWriter.isNull();
}

void FileLogger::onRetire() {
  mWriter = nullptr;  // closes the file
}

void FileLogger::onRevive() {
  // The file may hold lines written before: keep them. When it cannot be
  // opened, lines are lost as on any write failure.
  PassRefPtr<FileStreamWriter> writer(new FileStreamWriter);
  if (writer->initAppending(mPath)) mWriter = writer;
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
