// The delete of the file operations: the desktop trash, reached through descriptors.
#pragma once

#include "common/result.h"
#include "file_ops/disk.h"
#include "file_ops/places.h"

namespace quelvora::file_ops {

// Moves the object at `place` (a file, a link or an empty folder; a folder with contents fails
// with the system's text) to the desktop trash, with its place recorded in the .trashinfo file
// that the file manager reads. On the home trash's file system the move is a descriptor-relative
// rename into $XDG_DATA_HOME/Trash; elsewhere GIO picks the drive's own trash, fenced by identity
// checks of the folder right before and after. Fails, leaving the entry where it is, when its
// file system has no usable trash.
Status trash_place(const Place& place, const ObjectId& object);

}  // namespace quelvora::file_ops
