#!/usr/bin/python3
"""Reads Xfce's applications menu as a person meets it: a click on the panel's Applications
button, the pointer on a category, and the category's items as the accessibility bus gives them.
  menu_probe.py shows CATEGORY NAME ICON SCREENSHOT   NAME is in CATEGORY, drawn with ICON
  menu_probe.py lacks CATEGORY NAME WITNESS           CATEGORY shows WITNESS and not NAME
Exits 0 when that holds; 1, with what it saw, when it does not hold within the time or when
the panel or its menu never comes up."""
import re
import subprocess
import sys
import tempfile
import time

import pyatspi

STARTED = time.monotonic()
DEADLINE = STARTED + 20
# How far the icon may stray from the installed picture (RMSE over 0..1) once blended onto the
# menu's background: the same pixels come out well under it, another icon far over it.
ICON_TOLERANCE = 0.06


def fail(message):
    print(f"menu_probe: {message}", file=sys.stderr)
    sys.exit(1)


def wait_for(find, until=None):
    """The first non-empty find() before the deadline (or `until`), else None."""
    end = min(DEADLINE, until) if until else DEADLINE
    while True:
        try:
            found = find()
        except Exception:  # an accessible that went away while it was read
            found = None
        if found or time.monotonic() >= end:
            return found
        time.sleep(0.1)


def panel():
    def find():
        for app in pyatspi.Registry.getDesktop(0):
            if app and app.name == "xfce4-panel":
                return app
        return None

    app = wait_for(find)
    if not app:
        fail("no xfce4-panel on the accessibility bus")
    return app


def extents(accessible):
    return accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def pointer_to(accessible, click=False):
    e = extents(accessible)
    command = ["xdotool", "mousemove", str(e.x + e.width // 2), str(e.y + e.height // 2)]
    if click:
        command += ["click", "1"]
    subprocess.run(command, check=True)


def showing(accessible):
    return accessible.getState().contains(pyatspi.STATE_SHOWING)


def open_menu(app):
    """The menu that a click on the Applications button pops up."""
    button = wait_for(
        lambda: pyatspi.findDescendant(
            app, lambda a: a.getRoleName() == "toggle button" and a.name == "Applications"
        ),
    )
    if not button:
        fail("the panel has no Applications button")

    def top():
        for window in app:
            if window and window.getRoleName() == "window":
                for menu in window:
                    if menu and menu.getRoleName() == "menu" and showing(menu) and menu.childCount:
                        return menu
        return None

    if top():  # left open by an earlier look
        close_menu()
    pointer_to(button, click=True)
    menu = wait_for(top, time.monotonic() + 5)
    if not menu:
        fail("the Applications menu did not come up")
    return menu


def close_menu():
    # The category's submenu, then the menu itself.
    for _ in range(2):
        subprocess.run(["xdotool", "key", "Escape"], check=True)
    time.sleep(0.3)


def category_items(app, category):
    """CATEGORY's items by name as shown once the pointer rests on it, or None and the names of
    the top menu's entries when there is no such category."""
    menu = open_menu(app)
    tops = [c for c in menu if c]
    entry = next((c for c in tops if c.getRoleName() == "menu" and c.name == category), None)
    if not entry:
        return None, [c.name for c in tops if c.name]
    pointer_to(entry)

    def items():
        shown = [c for c in entry if c and showing(c)]
        return shown or None

    shown = wait_for(items, time.monotonic() + 3) or []
    return {c.name: c for c in shown}, None


def icon_distance(item, icon, screenshot):
    """How far the best match of ICON in the item differs from it, in a screenshot taken now."""
    subprocess.run(["import", "-window", "root", screenshot], check=True)
    e = extents(item)
    with tempfile.TemporaryDirectory() as tmp:
        crop = f"{tmp}/item.png"
        subprocess.run(
            ["convert", screenshot, "-crop", f"{e.width}x{e.height}+{e.x}+{e.y}", "+repage", crop],
            check=True,
        )
        # The background at the item's right end, where no text or icon is drawn.
        background = subprocess.run(
            ["convert", crop, "-format", f"%[pixel:p{{{e.width - 2},{e.height // 2}}}]", "info:"],
            check=True, capture_output=True, text=True,
        ).stdout.strip()
        flat = f"{tmp}/icon.png"
        subprocess.run(
            ["convert", icon, "-background", background, "-flatten", "-alpha", "off", flat],
            check=True,
        )
        compared = subprocess.run(
            ["compare", "-metric", "RMSE", "-subimage-search", "-dissimilarity-threshold", "1",
             crop, flat, "null:"],
            capture_output=True, text=True,
        )
    found = re.search(r"\(([0-9.eE+-]+)\)", compared.stderr)
    if compared.returncode > 1 or not found:
        fail(f"could not compare the icon: {compared.stderr.strip()}")
    return float(found.group(1))


def held(category, items, tops):
    if items is None:
        return f"no {category!r} in {tops}"
    return f"{category!r} holds {sorted(items)}"


def shows(category, name, icon, screenshot):
    # A running panel draws an icon linked after it started once GTK has looked at the icon
    # folders again (at most every 5 s): until then the menu is opened again.
    app = panel()
    seen = None
    while time.monotonic() < DEADLINE:
        items, tops = category_items(app, category)
        if items is not None and name in items:
            try:
                distance = icon_distance(items[name], icon, screenshot)
            finally:
                close_menu()
            if distance <= ICON_TOLERANCE:
                after = time.monotonic() - STARTED
                print(f"menu_probe: {name!r} in {category!r}, icon off by {distance:.3f}, {after:.1f} s")
                return
            seen = f"{name!r} is there without its icon (distance {distance:.3f})"
        else:
            seen = held(category, items, tops)
            close_menu()
        time.sleep(0.5)
    fail(f"{name!r} is not shown in {category!r} with its icon: {seen}")


def lacks(category, name, witness):
    app = panel()
    seen = None
    while time.monotonic() < DEADLINE:
        items, tops = category_items(app, category)
        close_menu()
        if items is not None and witness in items and name not in items:
            print(f"menu_probe: {category!r} holds {sorted(items)}")
            return
        seen = held(category, items, tops)
        time.sleep(0.5)
    fail(f"{category!r} does not show {witness!r} without {name!r}: {seen}")


def main(argv):
    if len(argv) == 6 and argv[1] == "shows":
        shows(*argv[2:])
    elif len(argv) == 5 and argv[1] == "lacks":
        lacks(*argv[2:])
    else:
        fail("usage: menu_probe.py shows CATEGORY NAME ICON SCREENSHOT"
             " | lacks CATEGORY NAME WITNESS")


if __name__ == "__main__":
    main(sys.argv)
