/*
 * Turns the failure being handled, or an I/O code, into the text of a message. CaughtFailureText
 * rethrows the current exception and picks a text by its type. The specific core exceptions are
 * caught before core::Exception, so out-of-memory and I/O failures keep their own wording.
 */
#include "Failure.h"

#include <exception>
#include <new>

#include "Printable.h"
#include "authoring/Bytes.h"
#include "core/ErrorReport.h"
#include "core/Exceptions.h"

namespace sfxtool {

std::string IoFailureText(const platform::HostPlatform& p, std::int32_t ioCode) {
  const std::string core = core::IoErrorText(ioCode);
  const std::string host = p.LastErrorText();
  // A host text that is empty, or that only repeats the core's, adds nothing, so no parentheses
  // are written.
  if (host.empty() || host == core) return core;
  return core + " (" + host + ")";
}

std::string CaughtFailureText(const platform::HostPlatform& p) {
  try {
    throw;
  } catch (const core::EOutOfMemory&) {
    return "out of memory";
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const core::EInOutError& e) {
    return IoFailureText(p, e.IoCode());
  } catch (const core::Exception& e) {
    return e.Message();
  } catch (const authoring::FormatError& e) {
    // It quotes the file: section names, a manifest's words.
    return Utf8ToDisplay(e.what());
  } catch (const std::exception& e) {
    return Utf8ToDisplay(e.what());
  } catch (...) {
    return "an unknown failure";
  }
}

}  // namespace sfxtool
