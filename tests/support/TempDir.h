// A fresh directory per test under the system's temporary directory, given
// by its physical path (no symbolic link in it, as the checker shows names)
// and removed with everything in it at the end of the test.
#ifndef VARNLEX_TESTS_SUPPORT_TEMPDIR_H
#define VARNLEX_TESTS_SUPPORT_TEMPDIR_H

#include <string>

#include "support/PngBuilder.h"

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // path_ + "/" + relative
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
  // Writes a file (its directories are made as needed); returns its full name.
  std::string Write(const std::string& relative, const Bytes& content) const;
  std::string MakeDirectory(const std::string& relative) const;

private:
  std::string path_;
};

#endif
