/*
 * Keeps the pal list as a value file of user ids, with each pal's information record in a folder
 * named by its hex id. Every call reloads the file, and add and remove rewrite it whole, so no
 * cached list has to be kept in step.
 */
#include "presence/pal_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "directory/directory_client.h"
#include "presence/presence_records.h"
#include "server/id_forms.h"
#include "values/value_file.h"
#include "values/vector_of.h"

namespace kavox {

namespace {

vc load_pal_list() {
    vc list;
    // A missing, unreadable or non-vector file reads as an empty list, so add starts a new one.
    if (!load_value_file(list, kPalsFile, {}) || list.type() != VC_VECTOR)
        return vc::make_vector();
    return list;
}

} // namespace

std::string user_info_path(const std::string& uid) {
    return to_hex(uid) + ".usr/info";
}

std::vector<std::string> PalFiles::pals() {
    vc list = load_pal_list();
    std::vector<std::string> out;
    // Stops at kMaxPals entries; an entry that read_user_id rejects becomes an empty string
    // instead of being skipped, so later pals keep their indexes.
    for (int i = 0; i < list.num_elems() && out.size() < kMaxPals; ++i)
        out.push_back(read_user_id(list[i]).value_or(std::string()));
    return out;
}

bool PalFiles::is_ignored(const std::string& uid) {
    return directory_client().is_ignored(uid);
}

bool PalFiles::has_user_info(const std::string& uid) {
    return std::ifstream(user_info_path(uid)).good();
}

bool PalFiles::add(const std::string& uid, const std::string& name) {
    vc list = load_pal_list();
    // A full list refuses the add even when uid is already on it.
    if (list.num_elems() >= static_cast<int>(kMaxPals))
        return false;
    vc id{std::string_view(uid)};
    bool listed = false;
    for (int i = 0; i < list.num_elems() && !listed; ++i)
        listed = read_user_id(list[i]) == uid;
    if (!listed) {
        list.append(id);
        if (!save_value_file(list, kPalsFile))
            return false;
    }
    if (has_user_info(uid))
        return true;
    std::string folder = to_hex(uid) + ".usr";
    // An existing folder is accepted; any other mkdir failure stops the add before an info record
    // is written.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    vc empty{std::string_view()};
    // Eight fields: the id, the name, five empty strings and a final nil.
    vc info = vector_of({id, vc(std::string_view(name)), empty, empty, empty, empty, empty, vc()});
    return save_value_file(info, user_info_path(uid)) == 1;
}

bool PalFiles::remove(const std::string& uid) {
    vc list = load_pal_list();
    vc kept = vc::make_vector();
    for (int i = 0; i < list.num_elems(); ++i) {
        if (read_user_id(list[i]) != uid)
            kept.append(list[i]);
    }
    if (kept.num_elems() == list.num_elems())
        return false;
    // Only a list that lost an entry is rewritten.
    return save_value_file(kept, kPalsFile) == 1;
}

} // namespace kavox
