// What robot-check tells of a device that no group may open (joining one
// would not help): its owner and mode, and the udev rule that opens it to
// a group.
#include "check.h"

#include <grp.h>
#include <pwd.h>

std::string check_device_owner(const char *path, const struct stat &st) {
    const struct passwd *pw = getpwuid(st.st_uid);
    const struct group *gr = getgrgid(st.st_gid);
    std::string user = pw ? pw->pw_name : std::to_string(st.st_uid);
    std::string grp = gr ? gr->gr_name : std::to_string(st.st_gid);
    return check_format("%s is %s:%s, mode %04o: only %s may open it", path, user.c_str(),
                        grp.c_str(), (unsigned)(st.st_mode & 07777), user.c_str());
}

std::string check_device_rule(const char *group, const std::string &user) {
    return std::string("a udev rule in /etc/udev/rules.d giving it GROUP=\"") + group +
           "\", MODE=\"0660\" (the package's rules do so), sudo udevadm trigger, then sudo "
           "usermod -aG " +
           group + " " + user + " and log in again";
}
