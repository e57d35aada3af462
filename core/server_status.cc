/*
 * Writes the central server's status file through AtomicTextWriter: fixed heading lines, the
 * clock's current time formatted with the site's names, then a 34-character rule, with Commit
 * last.
 */
#include "core/server_status.h"

#include "platform/atomic_writer.h"
#include "platform/patterns.h"

namespace grd {

void WriteServerStatus(const SiteContext& site) {
  AtomicTextWriter file(site.DataFolder() + "\\new.txt", site.paths(), site.codePage);
  file.WriteLine("DATA STATUS OPERASIONAL SERVER");
  file.WriteLine("PDAM KALBARONA - MAIN SERVER");
  file.WriteLine("");
  file.WriteLine(">> KONDISI TERKINI");
  file.WriteLine(FormatDate(site.clock.Now(), "dd mmmm yyyy - hh:mm:ss", site.names));
  file.WriteLine(std::string(34, '='));
  file.Commit();
}

}  // namespace grd
