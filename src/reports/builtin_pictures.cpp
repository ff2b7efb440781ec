// The pictures are drawn, not stored: a few shapes in a handful of colours
// say what each one is for. Sizes are those the page tags write, so the
// browser never scales them.
#include "reports/builtin_pictures.h"

#include <gdfonts.h>
#include <gdfontt.h>

#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace {

// The palette every picture draws with, allocated after the background.
struct Ink {
  // Allocates one palette entry per member, so each drawing builds a single Ink; a second one on
  // the same image would take seven more entries. Initialisers run in the order the members are
  // declared, so after the background at index 0 dark becomes 1, blue 2 and so on up to paper at
  // 7.
  explicit Ink(gdImagePtr image)
      : dark(gdImageColorAllocate(image, 64, 64, 64)),
        blue(gdImageColorAllocate(image, 51, 102, 204)),
        yellow(gdImageColorAllocate(image, 255, 204, 51)),
        red(gdImageColorAllocate(image, 204, 0, 0)),
        green(gdImageColorAllocate(image, 0, 153, 0)),
        grey(gdImageColorAllocate(image, 192, 192, 192)),
        paper(gdImageColorAllocate(image, 250, 250, 250)) {}
  // These are palette indices, not RGB values, and mean something only for the image they were
  // allocated in. paper is nearly white but has an entry of its own, so areas filled with it stay
  // opaque where the background shows through.
  int dark, blue, yellow, red, green, grey, paper;
};

// Lets a caller write its corners inline. The list's backing array is const while gd's parameter
// is not, hence the cast; gd only reads the points, and the array lives until the call returns.
void polygon(gdImagePtr image, std::initializer_list<gdPoint> points, int color) {
  gdImageFilledPolygon(image, const_cast<gdPoint*>(points.begin()), int(points.size()), color);
}

void draw_folder(gdImagePtr image, int, int) {
  Ink ink(image);
  // The tab overlaps the body in row 3, so only row 2 stands out above it. The outline comes last,
  // because the fills would otherwise cover it.
  gdImageFilledRectangle(image, 1, 2, 6, 3, ink.yellow);
  gdImageFilledRectangle(image, 1, 3, 12, 10, ink.yellow);
  gdImageRectangle(image, 1, 3, 12, 10, ink.dark);
}
void draw_file(gdImagePtr image, int, int) {
  Ink ink(image);
  // The step from (8, 0) to (11, 3) cuts off the top right corner, like a folded page.
  polygon(image, {{3, 0}, {8, 0}, {11, 3}, {11, 11}, {3, 11}}, ink.paper);
  // The outline repeats the corners of the fill, so both lists must change together. The temporary
  // array lives until the end of the full expression, which keeps data() valid for the call.
  gdImagePolygon(image, std::array<gdPoint, 5>{{{3, 0}, {8, 0}, {11, 3}, {11, 11}, {3, 11}}}.data(), 5,
                 ink.dark);
  // Draws three text lines, at rows 4, 6 and 8.
  for (int y = 4; y <= 9; y += 2) gdImageLine(image, 5, y, 9, y, ink.grey);
}
void draw_go(gdImagePtr image, int, int) {
  Ink ink(image);
  gdImageFilledEllipse(image, 6, 6, 11, 11, ink.green);
  // The triangle is cut out of the disc in paper, so it must be drawn after the ellipse.
  polygon(image, {{4, 3}, {9, 6}, {4, 9}}, ink.paper);
}
void draw_drive(gdImagePtr image, int, int) {
  Ink ink(image);
  gdImageFilledRectangle(image, 1, 4, 12, 9, ink.grey);
  gdImageRectangle(image, 1, 4, 12, 9, ink.dark);
  gdImageSetPixel(image, 10, 7, ink.green);
}
void draw_cross(gdImagePtr image, int, int) {
  Ink ink(image);
  // Thickness is a setting of the image and stays in force for later lines. It reaches no other
  // picture, since draw_builtin_picture makes a new image for each.
  gdImageSetThickness(image, 2);
  gdImageLine(image, 3, 2, 10, 9, ink.red);
  gdImageLine(image, 10, 2, 3, 9, ink.red);
}
void draw_duplicate(gdImagePtr image, int, int) {
  Ink ink(image);
  gdImageFilledRectangle(image, 1, 1, 8, 7, ink.paper);
  gdImageRectangle(image, 1, 1, 8, 7, ink.dark);
  // Filling the second sheet before outlining it hides the corner of the first one underneath, at
  // columns 5 to 8 and rows 4 to 7, so the sheets look stacked.
  gdImageFilledRectangle(image, 5, 4, 12, 10, ink.paper);
  gdImageRectangle(image, 5, 4, 12, 10, ink.dark);
}
void draw_host(gdImagePtr image, int, int) {
  Ink ink(image);
  gdImageFilledRectangle(image, 2, 1, 11, 7, ink.blue);
  gdImageRectangle(image, 2, 1, 11, 7, ink.dark);
  // The narrow block is the neck below the screen and the wider one beneath it the foot.
  gdImageFilledRectangle(image, 5, 8, 8, 9, ink.dark);
  gdImageFilledRectangle(image, 3, 10, 10, 11, ink.dark);
}
void draw_net(gdImagePtr image, int, int) {
  Ink ink(image);
  gdImageLine(image, 2, 9, 7, 2, ink.dark);
  gdImageLine(image, 7, 2, 11, 9, ink.dark);
  gdImageLine(image, 2, 9, 11, 9, ink.dark);
  // The dots are drawn after the lines so that they cover the line ends.
  for (gdPoint p : {gdPoint{2, 9}, gdPoint{7, 2}, gdPoint{11, 9}})
    gdImageFilledEllipse(image, p.x, p.y, 4, 4, ink.blue);
}
void draw_lower(gdImagePtr image, int, int) {
  Ink ink(image);
  // The same triangle as in draw_down14; the bar at row 10 is what tells the two pictures apart.
  polygon(image, {{3, 3}, {10, 3}, {6, 8}}, ink.dark);
  gdImageLine(image, 3, 10, 10, 10, ink.dark);
}
void draw_right14(gdImagePtr image, int, int) {
  Ink ink(image);
  polygon(image, {{4, 2}, {9, 6}, {4, 10}}, ink.dark);
}
void draw_rright(gdImagePtr image, int, int) {
  Ink ink(image);
  // The second triangle begins in column 7, where the tip of the first one ends.
  polygon(image, {{2, 2}, {7, 6}, {2, 10}}, ink.dark);
  polygon(image, {{7, 2}, {12, 6}, {7, 10}}, ink.dark);
}
void draw_all(gdImagePtr image, int, int) {
  Ink ink(image);
  const int colors[] = {ink.blue, ink.red, ink.green, ink.yellow};
  // i % 2 picks the column and i / 2 the row, with steps of 6 and 5 pixels that leave a one-pixel
  // gap. For i = 3 the block covers columns 7 to 11 and rows 6 to 9, in yellow.
  for (int i = 0; i < 4; i++)
    gdImageFilledRectangle(image, 1 + (i % 2) * 6, 1 + (i / 2) * 5, 5 + (i % 2) * 6,
                           4 + (i / 2) * 5, colors[i]);
}
void draw_down14(gdImagePtr image, int, int) {
  Ink ink(image);
  polygon(image, {{3, 3}, {10, 3}, {6, 8}}, ink.dark);
}
void draw_ddown(gdImagePtr image, int, int) {
  Ink ink(image);
  polygon(image, {{3, 1}, {10, 1}, {6, 5}}, ink.dark);
  polygon(image, {{3, 6}, {10, 6}, {6, 10}}, ink.dark);
}
// Arrows fill their whole picture, pointing the way the name says.
void draw_right(gdImagePtr image, int width, int height) {
  Ink ink(image);
  // At 6 by 11 the corners are (0, 0), (5, 5) and (0, 10), so the tip lies on the middle row.
  polygon(image, {{0, 0}, {width - 1, height / 2}, {0, height - 1}}, ink.dark);
}
void draw_down(gdImagePtr image, int width, int height) {
  Ink ink(image);
  // Used at two sizes: 11 by 6 puts the tip at (5, 5), 9 by 12 puts it at (4, 11).
  polygon(image, {{0, 0}, {width - 1, 0}, {width / 2, height - 1}}, ink.dark);
}
void draw_up(gdImagePtr image, int width, int height) {
  Ink ink(image);
  polygon(image, {{0, height - 1}, {width - 1, height - 1}, {width / 2, 0}}, ink.dark);
}
// The frame follows the given size, but the tick has fixed coordinates that suit the 9 by 9
// pictures of the table. Another size needs new tick points.
void draw_box(gdImagePtr image, int width, int height, bool checked) {
  Ink ink(image);
  gdImageFilledRectangle(image, 0, 0, width - 1, height - 1, ink.paper);
  gdImageRectangle(image, 0, 0, width - 1, height - 1, ink.dark);
  if (!checked) return;
  gdImageLine(image, 2, 4, 4, 6, ink.dark);
  gdImageLine(image, 4, 6, 7, 2, ink.dark);
}
void draw_check(gdImagePtr image, int width, int height) { draw_box(image, width, height, true); }
void draw_uncheck(gdImagePtr image, int width, int height) { draw_box(image, width, height, false); }
// The tree toggles: an arrow with a plus, a minus, or nothing to expand.
void draw_tree_toggle(gdImagePtr image, char sign) {
  // The box is centred on (7, 7), where both strokes cross. A minus is the horizontal stroke
  // alone, a plus adds the vertical one, and a space leaves the box empty. The arrow is the same
  // in all three cases.
  Ink ink(image);
  gdImageRectangle(image, 2, 2, 12, 12, ink.grey);
  if (sign != ' ') gdImageLine(image, 4, 7, 10, 7, ink.dark);
  if (sign == '+') gdImageLine(image, 7, 4, 7, 10, ink.dark);
  polygon(image, {{15, 4}, {20, 7}, {15, 10}}, ink.dark);
}
void draw_arrowminus(gdImagePtr image, int, int) { draw_tree_toggle(image, '-'); }
void draw_arrowplus(gdImagePtr image, int, int) { draw_tree_toggle(image, '+'); }
void draw_arrownoexp(gdImagePtr image, int, int) { draw_tree_toggle(image, ' '); }
// Only the first character of letter is drawn, so it must not be empty. question chooses the
// colour of the disc and nothing else.
void draw_sign(gdImagePtr image, int width, int height, bool question, const char* letter) {
  Ink ink(image);
  gdImageFilledEllipse(image, width / 2, height / 2, width, height, question ? ink.blue : ink.green);
  // The tiny font's cells are 5 by 8 pixels, which is what the centring subtracts. In a 10 by 10
  // picture the letter starts at (2, 1).
  gdImageChar(image, gdFontGetTiny(), (width - 5) / 2, (height - 8) / 2, letter[0], ink.paper);
}
void draw_question(gdImagePtr image, int width, int height) {
  draw_sign(image, width, height, true, "?");
}
void draw_info(gdImagePtr image, int width, int height) {
  draw_sign(image, width, height, false, "i");
}
void draw_lock(gdImagePtr image, int, int) {
  Ink ink(image);
  // gd measures angles clockwise from three o'clock, so 180 to 360 is the upper half of the
  // circle. The two short lines carry its ends down to the body at row 5.
  gdImageArc(image, 6, 4, 6, 6, 180, 360, ink.dark);
  gdImageLine(image, 3, 4, 3, 5, ink.dark);
  gdImageLine(image, 9, 4, 9, 5, ink.dark);
  gdImageFilledRectangle(image, 2, 5, 10, 11, ink.yellow);
  gdImageRectangle(image, 2, 5, 10, 11, ink.dark);
}
// Bar pieces and edges: solid strips of the bar colour.
void draw_bar(gdImagePtr image, int width, int height) {
  Ink ink(image);
  gdImageFilledRectangle(image, 0, 0, width - 1, height - 1, ink.blue);
}
void draw_edge(gdImagePtr image, int width, int height) {
  Ink ink(image);
  gdImageFilledRectangle(image, 0, 0, width - 1, height - 1, ink.grey);
}
// The busy picture: a ring of dots, one of them highlighted.
void draw_anim(gdImagePtr image, int width, int height) {
  Ink ink(image);
  for (int i = 0; i < 8; i++) {
    double angle = i * 3.14159265 / 4;
    // Places the dots 45 degrees apart on a circle of radius 20 around the centre. In the 64 by 59
    // picture the centre is (32, 29), dot 0 lies at (52, 29) and dot 1 at (46, 43), as the casts
    // drop the fraction.
    int x = width / 2 + int(20 * std::cos(angle)), y = height / 2 + int(20 * std::sin(angle));
    gdImageFilledEllipse(image, x, y, 9, 9, i == 0 ? ink.blue : ink.grey);
  }
}
// The administrative menu's icons: a tile with the first letters of the action.
void draw_menu_tile(gdImagePtr image, int width, int height, const char* letters, int tone) {
  Ink ink(image);
  // The tone passed by the tiles indexes this array: 0 blue, 1 green, 2 red, 3 dark. The remainder
  // keeps a larger number inside it; a negative tone would not be caught.
  const int tones[] = {ink.blue, ink.green, ink.red, ink.dark};
  gdImageFilledRectangle(image, 1, 1, width - 2, height - 2, tones[tone % 4]);
  gdImageRectangle(image, 0, 0, width - 1, height - 1, ink.dark);
  // The small font's cells are 6 by 13 pixels. On a 25 by 25 tile two letters start at x = 6 and a
  // single one at x = 9, both at y = 6.
  int x = (width - 6 * int(strlen(letters))) / 2;
  gdImageString(image, gdFontGetSmall(), x, (height - 13) / 2,
                reinterpret_cast<unsigned char*>(const_cast<char*>(letters)), ink.paper);
}
// The table stores plain function pointers, which cannot carry letters or a tone, so each tile
// needs a function of its own with those values built in.
#define MENU_TILE(function, letters, tone)                  \
  void function(gdImagePtr image, int width, int height) { \
    draw_menu_tile(image, width, height, letters, tone);    \
  }
// Letters need not be unique: editoptions and openconfig both show OP and differ in tone, 1
// against 0.
MENU_TILE(draw_addlogdata, "+L", 0)
MENU_TILE(draw_rebuilddb, "RB", 0)
MENU_TILE(draw_updatedb, "UD", 0)
MENU_TILE(draw_expiredatabase, "EX", 2)
MENU_TILE(draw_convertdatabase, "CV", 0)
MENU_TILE(draw_editoptions, "OP", 1)
MENU_TILE(draw_createconfig, "NP", 1)
MENU_TILE(draw_createmanyconfigs, "MP", 1)
MENU_TILE(draw_databaseinfo, "DI", 3)
MENU_TILE(draw_deleteconfig, "DP", 2)
MENU_TILE(draw_modifydefaultconfig, "DF", 1)
MENU_TILE(draw_modifyprefs, "PR", 1)
MENU_TILE(draw_generatehtml, "HT", 3)
MENU_TILE(draw_sendviewbyemail, "@", 3)
MENU_TILE(draw_logout, "LO", 2)
MENU_TILE(draw_openconfig, "OP", 0)
MENU_TILE(draw_quickstart, "QS", 1)
MENU_TILE(draw_saveas, "SA", 0)
MENU_TILE(draw_scheduling, "SC", 3)
MENU_TILE(draw_viewdocs, "?", 3)
MENU_TILE(draw_viewstats, "ST", 0)
MENU_TILE(draw_admin, "AD", 2)
#undef MENU_TILE
// Banners: the name on a bar, or the small mark of an unbranded build.
void draw_banner(gdImagePtr image, int width, int height, const char* name) {
  Ink ink(image);
  gdImageFilledRectangle(image, 0, 0, width - 1, height - 1, ink.blue);
  int x = (width - 6 * int(strlen(name))) / 2;
  // A name wider than the bar would give a negative x, so the text then starts at 2 and loses its
  // end instead of its beginning. A seven-letter name on a 90-pixel bar starts at x = 24.
  gdImageString(image, gdFontGetSmall(), x < 2 ? 2 : x, (height - 13) / 2,
                reinterpret_cast<unsigned char*>(const_cast<char*>(name)), ink.paper);
}
void draw_product_banner(gdImagePtr image, int width, int height) {
  draw_banner(image, width, height, "Brindle");
}
void draw_edition_banner(gdImagePtr image, int width, int height) {
  draw_banner(image, width, height, "Varnholt");
}
void draw_mark(gdImagePtr image, int width, int height) {
  Ink ink(image);
  // The three bars share their bottom row and grow to the right: at 20 by 22 they start at rows
  // 11, 7 and 2.
  gdImageFilledRectangle(image, 2, height / 2, 5, height - 2, ink.blue);
  gdImageFilledRectangle(image, 8, height / 3, 11, height - 2, ink.green);
  gdImageFilledRectangle(image, 14, 2, width - 3, height - 2, ink.red);
}
void draw_docs_picture(gdImagePtr image, int width, int height) {
  Ink ink(image);
  for (int x = 0; x < width; x += 10) {
    // The remainder makes the bar tops climb and drop back like a saw. At height 47, x = 50 gives
    // top 8, while x = 60 wraps (42 % 39 = 3) and gives 40. The height must exceed 8, or the
    // divisor is no longer positive.
    int top = height - 4 - (x * 7 / 10) % (height - 8);
    gdImageFilledRectangle(image, x, top, x + 7, height - 1, x % 20 ? ink.blue : ink.green);
  }
}

// Many drawing functions ignore the size they are handed and use fixed coordinates, so changing a
// size here means checking its function too. The title and documentation logo are kept outside,
// since the build settings choose them.
constexpr BuiltinPicture pictures[] = {
    {"dir.gif", 14, 12, draw_folder},
    {"file.gif", 14, 12, draw_file},
    {"go.gif", 14, 12, draw_go},
    {"drive.gif", 14, 12, draw_drive},
    {"x.gif", 14, 12, draw_cross},
    {"duplicate.gif", 14, 12, draw_duplicate},
    {"host.gif", 14, 12, draw_host},
    {"host3.gif", 14, 12, draw_host},
    {"net.gif", 14, 12, draw_net},
    {"lower.gif", 14, 12, draw_lower},
    {"right14.gif", 14, 12, draw_right14},
    {"rright.gif", 14, 12, draw_rright},
    {"all.gif", 14, 12, draw_all},
    {"down14.gif", 14, 12, draw_down14},
    {"ddown.gif", 14, 12, draw_ddown},
    {"right.gif", 6, 11, draw_right},
    {"down.gif", 11, 6, draw_down},
    {"downarrow.gif", 9, 12, draw_down},
    {"uparrow.gif", 12, 12, draw_up},
    {"check.gif", 9, 9, draw_check},
    {"uncheck.gif", 9, 9, draw_uncheck},
    {"arrowminus.gif", 23, 14, draw_arrowminus},
    {"arrowplus.gif", 23, 14, draw_arrowplus},
    {"arrownoexp.gif", 23, 14, draw_arrownoexp},
    {"question.gif", 10, 10, draw_question},
    {"info.gif", 12, 12, draw_info},
    {"lock.gif", 12, 12, draw_lock},
    {"defbbarl.gif", 2, 12, draw_bar},
    {"defbbarr.gif", 3, 12, draw_bar},
    {"defbbaru.gif", 1, 12, draw_bar},
    {"titleedge.gif", 1, 2, draw_edge},
    {"anim.gif", 64, 59, draw_anim},
    {"addlogdata.gif", 25, 25, draw_addlogdata},
    {"rebuilddb.gif", 25, 25, draw_rebuilddb},
    {"updatedb.gif", 25, 25, draw_updatedb},
    {"expiredatabase.gif", 25, 25, draw_expiredatabase},
    {"convertdatabase.gif", 25, 25, draw_convertdatabase},
    {"editoptions.gif", 25, 25, draw_editoptions},
    {"createconfig.gif", 25, 25, draw_createconfig},
    {"createmanyconfigs.gif", 25, 25, draw_createmanyconfigs},
    {"databaseinfo.gif", 25, 25, draw_databaseinfo},
    {"deleteconfig.gif", 25, 25, draw_deleteconfig},
    {"modifydefaultconfig.gif", 25, 25, draw_modifydefaultconfig},
    {"modifyprefs.gif", 25, 25, draw_modifyprefs},
    {"generatehtml.gif", 25, 25, draw_generatehtml},
    {"sendviewbyemail.gif", 25, 25, draw_sendviewbyemail},
    {"logout.gif", 25, 25, draw_logout},
    {"openconfig.gif", 25, 25, draw_openconfig},
    {"quickstart.gif", 25, 25, draw_quickstart},
    {"saveas.gif", 25, 25, draw_saveas},
    {"scheduling.gif", 25, 25, draw_scheduling},
    {"viewdocs.gif", 25, 25, draw_viewdocs},
    {"viewstats.gif", 25, 25, draw_viewstats},
    {"admin.gif", 25, 25, draw_admin},
    {"docspicture.gif", 350, 47, draw_docs_picture},
};

// The branded pictures: the product's, the edition's, or the unbranded mark.
constexpr BuiltinPicture title_picture =
    BRINDLE_PRODUCT_BRAND ? BuiltinPicture{"title.gif", 90, 30, draw_product_banner}
    : BRINDLE_PRIVATE_LABEL ? BuiltinPicture{"title.gif", 90, 30, draw_edition_banner}
                            : BuiltinPicture{"title.gif", 20, 22, draw_mark};
// Has just two variants: a private-label build without the product brand gets its own title banner
// but the plain mark here.
constexpr BuiltinPicture docs_logo_picture =
    BRINDLE_PRODUCT_BRAND ? BuiltinPicture{"docslogo.gif", 92, 44, draw_product_banner}
                          : BuiltinPicture{"docslogo.gif", 20, 22, draw_mark};

}  // namespace

// The result points into constant data with static lifetime, so the caller keeps it as long as it
// likes and never frees it. The string_view makes each comparison one of contents, exact and
// case-sensitive.
const BuiltinPicture* find_builtin_picture(const sstring& name) {
  std::string_view wanted = name.c_str();
  if (wanted == title_picture.name) return &title_picture;
  if (wanted == docs_logo_picture.name) return &docs_logo_picture;
  for (const BuiltinPicture& picture : pictures)
    if (wanted == picture.name) return &picture;
  return nullptr;
}

gdImagePtr draw_builtin_picture(const BuiltinPicture& picture) {
  gdImagePtr image = gdImageCreate(picture.width, picture.height);
  if (!image) return nullptr;
  // The first colour allocated in a palette image gets index 0, its background. This must
  // therefore come before picture.draw, whose Ink takes the next entries.
  int white = gdImageColorAllocate(image, 255, 255, 255);
  gdImageColorTransparent(image, white);
  gdImageFilledRectangle(image, 0, 0, picture.width - 1, picture.height - 1, white);
  picture.draw(image, picture.width, picture.height);
  return image;
}
