# The page's service worker from its template: the site's files it keeps
# (FILES, "|"-separated, in the folder SITE) and a version made from their
# contents, so that a changed site is a new cache.
#   cmake -DTEMPLATE=web/sw.js -DOUT=site/sw.js -DSITE=site "-DFILES=a|b" -P web_worker.cmake
string(REPLACE "|" ";" files "${FILES}")
set(sums "")
set(KALEIDO_SITE_FILES "")
foreach(f ${files})
  file(SHA256 ${SITE}/${f} sum)
  string(APPEND sums "${f} ${sum}\n")
  if(KALEIDO_SITE_FILES)
    string(APPEND KALEIDO_SITE_FILES ", ")
  endif()
  string(APPEND KALEIDO_SITE_FILES "'${f}'")
endforeach()
string(SHA256 version "${sums}")
string(SUBSTRING ${version} 0 16 KALEIDO_SITE_VERSION)
configure_file(${TEMPLATE} ${OUT}.tmp @ONLY)
file(RENAME ${OUT}.tmp ${OUT})
