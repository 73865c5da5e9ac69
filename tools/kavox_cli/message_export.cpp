/*
 * Exports one message into a directory as files named after its id, never replacing an existing
 * file. The text is written first; an attachment is then either a recording passed to
 * export_recording or a JPEG that is copied and also converted to PPM. The answer lists every file
 * written, even when error is set.
 */
#include "tools/kavox_cli/message_export.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/unique_fd.h"
#include "media/display_sink.h"
#include "media/jpeg_reader.h"
#include "messages/message_record.h"
#include "messages/message_store.h"
#include "messages/recording_export.h"
#include "messages/store_files.h"
#include "values/settings.h"

namespace kavox::cli {

namespace {

// The text is written to a new file only: an export never replaces what the user has.
bool write_new_file(const std::string& path, const std::string& bytes) {
    // O_EXCL fails when the file exists and O_NOFOLLOW refuses a symbolic link as the last path
    // part.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        return false;
    size_t done = 0;
    // Loops because write may take fewer bytes than asked; a zero or negative return stops with
    // false.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::vector<std::string> export_message(const vc& message, const std::string& id,
                                        const std::string& dir, std::string& error) {
    std::vector<std::string> files;
    std::string base = dir + "/" + id;
    if (!write_new_file(base + ".txt", text_of(message))) {
        error = "can't write " + base + ".txt";
        return files;
    }
    files.push_back(base + ".txt");
    std::optional<std::string> name = attachment_of(message);
    if (!name)
        return files;
    // A sent copy keeps its attachment next to it in the recipient's folder.
    std::string source = *name;
    // When the name is not a plain file as given, each user folder is tried; the last folder
    // holding it is used.
    if (!is_plain_file(source)) {
        for (const vc& user : message_store().user_list()) {
            auto folder = checked_bytes(user[0]);
            if (folder && is_plain_file(std::string(*folder) + "/" + *name))
                source = std::string(*folder) + "/" + *name;
        }
    }
    if (!name->ends_with(".jpg")) {
        RecordingFiles recording;
        // Stamp timing when the setting asks for it or the sender is marked for timing, counters
        // otherwise.
        bool old_timing =
            settings().zap.use_old_timing || message_store().is_timing(sender_of(message));
        bool ok = export_recording(source, base,
                                   old_timing ? RecordingTiming::stamps : RecordingTiming::counters,
                                   recording, error);
        if (!recording.sound.empty())
            files.push_back(recording.sound);
        files.insert(files.end(), recording.pictures.begin(), recording.pictures.end());
        // Only the text file was written, so a successful export found nothing in the recording.
        if (ok && files.size() == 1)
            error = "the recording " + *name + " holds no sound and no pictures";
        return files;
    }
    std::string copy = base + ".jpg";
    if (!copy_file_new(source, copy)) {
        error = "can't copy the attachment " + *name;
        return files;
    }
    files.push_back(copy);
    ImagePlane plane;
    // A decoding failure leaves the reader's message in error and still answers the .txt and .jpg
    // files.
    if (!read_jpeg_file(copy, plane, error))
        return files;
    if (!write_picture_ppm(plane, base + ".ppm")) {
        error = "can't write " + base + ".ppm";
        return files;
    }
    files.push_back(base + ".ppm");
    return files;
}

} // namespace kavox::cli
