// Tar archives built by hand for the extraction tests, hostile kinds
// included. Apart from the rest of the test support so that a program that
// builds none (a benchmark's side) does not link the archive library.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

namespace kivtest {

// Entries are written in the order given, so a test decides whether a link comes before or after
// its target. For both link kinds the entry's data is the target path rather than content. A
// failed open records a fatal test failure and returns from this function alone, so the caller
// runs on.
void writeTarArchive(const std::string &path, int filter, const std::vector<TarEntry> &entries) {
    archive *out = archive_write_new();
    archive_write_set_format_gnutar(out);
    archive_write_add_filter(out, filter);
    ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
    for (const TarEntry &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.kind == TarEntry::Folder ? 0755 : 0644);
        switch (e.kind) {
        case TarEntry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The tar header comes before the content and carries its length, so the size has to
            // be known before the header is written.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
            break;
        case TarEntry::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case TarEntry::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.data.c_str());
            break;
        // A hard link has no file type of its own: it is a regular entry with a link target, and
        // gets no size or content here.
        case TarEntry::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.data.c_str());
            break;
        case TarEntry::Fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        case TarEntry::CharDevice:
            archive_entry_set_filetype(entry, AE_IFCHR);
            // The numbers are only recorded in the archive header; writing the entry creates and
            // opens no device.
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        case TarEntry::BlockDevice:
            archive_entry_set_filetype(entry, AE_IFBLK);
            archive_entry_set_rdev(entry, makedev(7, 0));
            break;
        case TarEntry::Socket:
            archive_entry_set_filetype(entry, AE_IFSOCK);
            break;
        }
        archive_write_header(out, entry);
        if (e.kind == TarEntry::File) archive_write_data(out, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and flushes the filter, so the file is complete only
    // after this.
    archive_write_close(out);
    archive_write_free(out);
}

} // namespace kivtest
