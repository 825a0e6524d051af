// The running executable's own file, held from start-up.
//
// The installer is started from a folder its user can write (downloads) and
// later copies itself below the Windows folder as the uninstaller, which
// runs elevated. Copying by name would copy whatever lies under that name at
// that moment. Instead the file is opened once at start-up, shared for
// reading only (no one may write, rename or delete it while it is held),
// checked against the image the process actually runs, and the copy is made
// from that handle.
#pragma once

#include <windows.h>

#include <string>

namespace tessar {
namespace sys {

// Opens and checks the executable's file (GetExePath) and keeps the handle
// for the rest of the process. True when it is held (also when it was held
// already) and ImageFileMatches the process's image. Call first thing in the
// process.
bool HoldOwnImage();

// Whether `file` holds the 32-bit image mapped at `loaded`: the headers
// (but the base address field, which a loader that moves the image
// rewrites) and every section that is not writable, byte for byte after the
// image's own fixups for the distance it was moved. Writable sections
// (data, import addresses) change while the program runs and are not
// compared.
bool ImageFileMatches(HANDLE file, const void* loaded);

// Copies the held file (holding it first if nobody did) to `destination`,
// replacing it; up to three attempts with an alertable second between them
// (an abort request ends the wait). False when the file is not held or
// every attempt failed; a failed attempt leaves no partial copy.
bool CopyOwnImage(const std::string& destination);

}  // namespace sys
}  // namespace tessar
