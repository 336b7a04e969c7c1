// The delete of the file operations: the desktop trash, reached through descriptors.
#pragma once

#include <string>

#include "common/result.h"
#include "file_ops/disk.h"
#include "file_ops/places.h"

namespace quelvora::file_ops {

// Moves the object at `place` (a file, a link or an empty folder; a folder with contents fails
// with the system's text) to the desktop trash, with its place recorded in the .trashinfo file
// that the file manager reads. The move is a rename relative to descriptors: into
// $XDG_DATA_HOME/Trash on the home trash's file system, elsewhere into the drive's own trash
// ($top/.Trash/$uid under an administrator's sticky .Trash, else $top/.Trash-$uid), whose top
// folder is found from the place's folder descriptor and whose folders are opened with no link
// followed. Fails, leaving the entry where it is, when its file system has no usable trash.
Status trash_place(const Place& place, const ObjectId& object);

// Removes the .trashinfo files that a delete of `path` interrupted before its rename may have
// left in the trash its object would go to: those that name `path` and have no entry in files/.
// Creates nothing; a trash that cannot be reached is left alone.
void remove_unfinished_trash_info(const std::string& path);

}  // namespace quelvora::file_ops
