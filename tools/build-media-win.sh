#!/usr/bin/env bash
# Builds the Windows executable's media conversion libraries: x264, then
# FFmpeg with only what host/convert_ffmpeg.cpp uses, static, with MinGW-w64,
# from the pinned source tarballs in third_party/ffmpeg/ and third_party/x264/.
# Prints the folder they were installed into (include/, lib/) on its last line.
#
# A cold build takes minutes, so the result is kept outside the work tree,
# in ${XDG_CACHE_HOME:-~/.cache}/tavrin/media-win-<key>, the key covering
# everything that shapes the libraries: the tarballs' sha256, the flags, and
# the compiler's and nasm's versions. The stamp is written last: a folder
# without it is a build that broke off, and is built again.
#   tools/build-media-win.sh [-j N]
set -euo pipefail

# The whole script is read before it runs: editing or checking out another
# version during a build cannot change what the running one does.
main() {
  cd "$(dirname "$0")/.."
  ROOT=$PWD

  JOBS=2
  [ "${1:-}" = "-j" ] && JOBS=${2:?-j needs a number}

  TRIPLE=x86_64-w64-mingw32
  CC=$TRIPLE-gcc-posix  # the thread model the rest of the Windows build uses
  FFMPEG_TAR=third_party/ffmpeg/ffmpeg_5.1.9.orig.tar.xz
  FFMPEG_SHA=d9b593bb2ba93d4b50f74177e0cdcd41747e708596367deed0c30348a71dd176
  X264_TAR=third_party/x264/x264_0.164.3095+gitbaee400.orig.tar.gz
  X264_SHA=8b237e94b08c196a1da22f2f25875f10be4cff3648df4eeff21e00da8f683fc2

  # x264 as a library only: 8-bit 4:2:0 is all the conversion feeds it.
  X264_FLAGS=(--host=$TRIPLE --cross-prefix=$TRIPLE- --enable-static --disable-cli
    --disable-opencl --bit-depth=8 --chroma-format=420)
  # FFmpeg: the MPEG-TS, Matroska and MP4 demuxers, the MPEG-TS and WebVTT
  # muxers, the decoders of every codec the relay may meet in a live stream
  # or a film (with their parsers), the text subtitle decoders a film may
  # carry, the AAC, x264 and WebVTT encoders, swresample, and swscale (10-bit
  # or 4:2:2 pictures made 8-bit 4:2:0 for x264). No network, programs or
  # filters, and nothing found on the build machine by itself
  # (--disable-autodetect).
  FFMPEG_FLAGS=(--enable-cross-compile --target-os=mingw32 --arch=x86_64 --cross-prefix=$TRIPLE- --cc=$CC
    --pkg-config=pkg-config --pkg-config-flags=--static
    --enable-static --disable-shared --disable-everything --disable-programs --disable-doc --disable-debug
    --disable-network --disable-autodetect --disable-avdevice --disable-avfilter
    --disable-postproc --enable-swresample --enable-swscale --enable-w32threads
    --enable-gpl --enable-libx264
    --enable-demuxer=mpegts,matroska,mov --enable-muxer=mpegts,webvtt
    --enable-decoder=h264,hevc,mpeg1video,mpeg2video,mpeg4,vc1,aac,aac_latm,ac3,eac3,mp2,mp3,dca,opus
    --enable-decoder=truehd,vorbis,flac,ass,ssa,subrip,srt,mov_text,webvtt,text
    --enable-parser=h264,hevc,mpegvideo,mpeg4video,vc1,aac,aac_latm,ac3,mpegaudio,dca,opus,mlp,vorbis,flac
    --enable-encoder=aac,libx264,webvtt
    --enable-bsf=h264_mp4toannexb,hevc_mp4toannexb)

  say() { echo "build-media-win: $*" >&2; }
  fail() { say "$*"; exit 1; }

  command -v "$CC" >/dev/null || fail "$CC is missing: run tools/install.sh"
  command -v nasm >/dev/null || fail "nasm is missing: run tools/install.sh"
  command -v pkg-config >/dev/null || fail "pkg-config is missing: run tools/install.sh"
  check() {
    [ -f "$1" ] || fail "$1 is missing (see third_party/README.md)"
    echo "$2  $1" | sha256sum -c --quiet - >/dev/null 2>&1 || fail "$1 is not the pinned tarball (sha256 differs)"
  }
  check "$FFMPEG_TAR" "$FFMPEG_SHA"
  check "$X264_TAR" "$X264_SHA"

  KEY=$( { echo "$FFMPEG_SHA $X264_SHA"; printf '%s\n' "${X264_FLAGS[@]}" "${FFMPEG_FLAGS[@]}";
    "$CC" --version | head -1; nasm -v; } |
    sha256sum | cut -c1-16)
  CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/tavrin
  PREFIX=$CACHE/media-win-$KEY
  STAMP=$PREFIX/.complete
  mkdir -p "$CACHE"

  # Two Windows builds at once (two work trees) wait for one another instead
  # of building into the same folder.
  exec 9>"$CACHE/media-win.lock"
  flock 9
  if [ -f "$STAMP" ]; then
    echo "$PREFIX"
    exit 0
  fi

  rm -rf "$PREFIX"
  WORK=$(mktemp -d "$CACHE/media-win-build-XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
  LOG=$WORK/build.log
  started=$(date +%s)
  say "building x264 and FFmpeg for Windows into $PREFIX (several minutes, once)"
  step() {
    say "$1"
    shift
    "$@" >>"$LOG" 2>&1 || { tail -30 "$LOG" >&2; fail "failed: $*"; }
  }

  tar -xzf "$X264_TAR" -C "$WORK"
  tar -xJf "$FFMPEG_TAR" -C "$WORK"
  X264_SRC=$(find "$WORK" -mindepth 1 -maxdepth 1 -type d -name 'x264*')
  FFMPEG_SRC=$(find "$WORK" -mindepth 1 -maxdepth 1 -type d -name 'ffmpeg*')

  cd "$X264_SRC"
  step "x264: configure" env CC="$CC" ./configure --prefix="$PREFIX" "${X264_FLAGS[@]}"
  step "x264: make" make -j"$JOBS"
  step "x264: install" make install-lib-static

  cd "$FFMPEG_SRC"
  # Only the x264 just built is found, never a library of the build machine.
  export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig PKG_CONFIG_PATH=
  step "FFmpeg: configure" ./configure --prefix="$PREFIX" "${FFMPEG_FLAGS[@]}"
  step "FFmpeg: make" make -j"$JOBS"
  step "FFmpeg: install" make install
  # What the notices say about the build: its configuration and the objects in it.
  cp config.h ffbuild/config.mak "$PREFIX/"
  cd "$ROOT"

  echo "$KEY" >"$STAMP"
  say "done in $(( $(date +%s) - started )) s"
  echo "$PREFIX"
}
main "$@"; exit
