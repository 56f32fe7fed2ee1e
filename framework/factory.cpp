// The creation operations of the framework's own products. Those of the
// archives, the manifest, the ciphers, the downloader and the download
// notifier are in archives/archive_factory.cpp, beside what they make.
#include "framework/factory.h"

#include <cstdint>
#include <cstring>

#include "framework/application_interface.h"
#include "framework/cmd_line_parser.h"
#include "framework/console_application.h"
#include "framework/entry_points.h"
#include "framework/file_logger.h"
#include "framework/file_stream_reader.h"
#include "framework/file_stream_writer.h"
#include "framework/free_list_allocator.h"
#include "framework/json_markup.h"
#include "framework/little_endian.h"
#include "framework/malloc_allocator.h"
#include "framework/mem_stream_reader.h"
#include "framework/mem_stream_writer.h"
#include "framework/reg_exp.h"
#include "framework/thread_pool.h"
#include "framework/viewbased_application.h"
#include "framework/xor_mem_stream_reader.h"
#include "framework/xor_mem_stream_writer.h"

namespace ORNEL {

// The lambda holds commandLine by reference, which is sound because createInitialised calls it
// before returning; a command line that init rejects yields null and the parser is destroyed.
PassRefPtr<ICmdLineParser> Factory::createCmdLineParser(const std::string& commandLine) {
  return createInitialised<ICmdLineParser>(new CmdLineParser,
                                           [&](CmdLineParser* p) { return p->init(commandLine); });
}

// The arguments are first joined into one command line by CmdLineParser::joinArguments, so both
// overloads parse through the same init and fail the same way.
PassRefPtr<ICmdLineParser> Factory::createCmdLineParser(uint32_t argc, const char* const* argv) {
  return createCmdLineParser(CmdLineParser::joinArguments(argc, argv));
}

// A pattern that setPattern rejects destroys the new RegExp and returns null, so a caller never
// holds an expression without a pattern.
PassRefPtr<IRegExp> Factory::createRegExp(const std::string& pattern) {
  return createInitialised<IRegExp>(new RegExp, [&](RegExp* r) { return r->setPattern(pattern); });
}

// There is no initialisation step, so the reader is handed out as made; with owns false the bytes
// are only lent, as createJSONObjectFromString lends a string's bytes.
PassRefPtr<IStreamReader> Factory::createStreamReaderFromMemory(uint8_t* data, uint32_t size,
                                                                bool owns) {
  return adopt<IStreamReader>(new MemStreamReader(data, size, owns));
}

// The key goes to the XOR reader unchanged; data is taken or lent by the same owns rule as in
// createStreamReaderFromMemory.
PassRefPtr<IStreamReader> Factory::createXORStreamReaderFromMemory(uint32_t key, uint8_t* data,
                                                                   uint32_t size, bool owns) {
  return adopt<IStreamReader>(new XORMemStreamReader(key, data, size, owns));
}

// Null when FileStreamReader::init fails; init logs only for a file that exists, so a missing file
// is reported, if at all, by the caller.
PassRefPtr<IStreamReader> Factory::createStreamReaderFromFile(const std::string& path) {
  return createInitialised<IStreamReader>(new FileStreamReader,
                                          [&](FileStreamReader* r) { return r->init(path); });
}

PassRefPtr<IStreamReader> Factory::createStreamReaderFromString(const std::string& text) {
  // The stream string framing: a 4-byte little-endian length, then the bytes.
  if (text.size() > UINT32_MAX - 4) {
    // Reached for a text over UINT32_MAX - 4 bytes: the stream needs length + 4 bytes, which would
    // wrap 32 bits; a text of exactly UINT32_MAX - 4 bytes gives a stream of UINT32_MAX bytes.
    logger()->outputString(Error, "A text of {0} bytes does not fit in a stream", text.size());
    return nullptr;
  }
  const uint32_t length = static_cast<uint32_t>(text.size());
  // Example: a 10-byte text gives a 14-byte buffer, its first 4 bytes holding 10 least significant
  // byte first, then the 10 text bytes.
  auto* buffer = new uint8_t[static_cast<size_t>(length) + 4];
  encodeLittleEndian32(buffer, length);
  std::memcpy(buffer + 4, text.data(), length);
  // owns is true, so the buffer allocated here goes to the reader and nothing in this method frees
  // it.
  return adopt<IStreamReader>(new MemStreamReader(buffer, length + 4, true));
}

PassRefPtr<IStreamWriter> Factory::createStreamWriterFromMemory(uint32_t size, bool owns) {
  return adopt<IStreamWriter>(new MemStreamWriter(size, owns));
}

PassRefPtr<IStreamWriter> Factory::createStreamWriterFromMemory(uint8_t* data, uint32_t size,
                                                                bool owns) {
  return adopt<IStreamWriter>(new MemStreamWriter(data, size, owns));
}

PassRefPtr<IStreamWriter> Factory::createXORStreamWriterFromMemory(uint32_t key, uint32_t size,
                                                                   bool owns) {
  return adopt<IStreamWriter>(new XORMemStreamWriter(key, size, owns));
}

PassRefPtr<IStreamWriter> Factory::createXORStreamWriterFromMemory(uint32_t key, uint8_t* data,
                                                                   uint32_t size, bool owns) {
  return adopt<IStreamWriter>(new XORMemStreamWriter(key, data, size, owns));
}

PassRefPtr<IStreamWriter> Factory::createStreamWriterFromFile(const std::string& path) {
  return createInitialised<IStreamWriter>(new FileStreamWriter,
                                          [&](FileStreamWriter* w) { return w->init(path); });
}

PassRefPtr<IAllocator> Factory::createFreeListAllocator(uint32_t size) {
  return createInitialised<IAllocator>(new FreeListAllocator,
                                       [&](FreeListAllocator* a) { return a->init(size); });
}

PassRefPtr<IAllocator> Factory::createMallocAllocator() {
  return createInitialised<IAllocator>(new MallocAllocator,
                                       [](MallocAllocator* a) { return a->init(); });
}

PassRefPtr<IMarkupObject> Factory::createJSONObject() {
  return adopt<IMarkupObject>(new JSONMarkup);
}

PassRefPtr<IMarkupObject> Factory::createJSONObjectFromStream(IStreamReader* reader) {
  return createInitialised<IMarkupObject>(new JSONMarkup,
                                          [&](JSONMarkup* m) { return m->parse(reader); });
}

PassRefPtr<IMarkupObject> Factory::createJSONObjectFromString(const std::string& text) {
  // The reader lends the text's bytes; it is released before the text goes.
  if (text.size() > UINT32_MAX) {
    // Only where size_t is wider than 32 bits can a text reach here; the memory reader's size is
    // 32-bit, so the text is refused with a log line rather than cut short.
    logger()->outputString(Error, "A text of {0} bytes does not fit in a stream", text.size());
    return nullptr;
  }
  RefPtr<IStreamReader> reader =
      createStreamReaderFromMemory(reinterpret_cast<uint8_t*>(const_cast<char*>(text.data())),
                                   static_cast<uint32_t>(text.size()), false);
  // When no reader was made there is nothing to parse.
  if (!reader) return nullptr;
  // Parsing runs now, while reader still holds its reference; the result is null when parse fails.
  return createJSONObjectFromStream(reader.get());
}

// No initialisation step, so the pool is returned as constructed and never comes back null from a
// failed init.
PassRefPtr<IThreadPool> Factory::createThreadPool(const std::string& name) {
  return adopt<IThreadPool>(new ThreadPool(name));
}

PassRefPtr<IConsoleApplication> Factory::createConsoleApplication(const std::string& name,
                                                                  IAppDelegate* delegate) {
  return adopt<IConsoleApplication>(new ConsoleApplication(name, delegate));
}

PassRefPtr<IViewbasedApplication> Factory::createViewbasedApplication(const std::string& name,
                                                                      IAppDelegate* delegate) {
  // The two-argument form is this one with a null instance.
  return createViewbasedApplication(name, nullptr, delegate);
}

PassRefPtr<IViewbasedApplication> Factory::createViewbasedApplication(const std::string& name,
                                                                      void* instance,
                                                                      IAppDelegate* delegate) {
  return adopt<IViewbasedApplication>(new ViewbasedApplication(name, instance, delegate));
}

// FileLogger::init opens its file through the process-wide factory's createStreamWriterFromFile,
// which truncates an existing file; a file that cannot be created gives null.
PassRefPtr<ILogger> Factory::createFileLogger(const std::string& path) {
  return createInitialised<ILogger>(new FileLogger, [&](FileLogger* l) { return l->init(path); });
}

}  // namespace ORNEL
