{
  "patcher": {
    "fileversion": 1,
    "appversion": {
      "major": 8,
      "minor": 5,
      "revision": 0,
      "architecture": "x64",
      "modernui": 1
    },
    "classnamespace": "box",
    "rect": [ 100.0, 100.0, 820.0, 680.0 ],
    "bglocked": 0,
    "openinpresentation": 0,
    "default_fontsize": 12.0,
    "default_fontface": 0,
    "default_fontname": "Arial",
    "gridonopen": 1,
    "gridsize": [ 15.0, 15.0 ],
    "gridsnaponopen": 1,
    "objectsnaponopen": 1,
    "statusbarvisible": 2,
    "toolbarvisible": 1,
    "boxanimatetime": 200,
    "enablehscroll": 1,
    "enablevscroll": 1,
    "devicewidth": 0.0,
    "description": "Shows what Quillory sends as OSC to UDP port 7400",
    "digest": "",
    "tags": "",
    "style": "",
    "subpatcher_template": "",
    "boxes": [
      {
        "box": {
          "id": "obj-1",
          "maxclass": "panel",
          "patching_rect": [ 10.0, 320.0, 520.0, 178.0 ],
          "numinlets": 1,
          "numoutlets": 0,
          "background": 1,
          "mode": 0,
          "bgcolor": [ 0.88, 0.88, 0.88, 1.0 ],
          "bordercolor": [ 0.6, 0.6, 0.6, 1.0 ],
          "border": 1
        }
      },
      {
        "box": {
          "id": "obj-2",
          "maxclass": "panel",
          "patching_rect": [ 540.0, 320.0, 250.0, 178.0 ],
          "numinlets": 1,
          "numoutlets": 0,
          "background": 1,
          "mode": 0,
          "bgcolor": [ 0.88, 0.88, 0.88, 1.0 ],
          "bordercolor": [ 0.6, 0.6, 0.6, 1.0 ],
          "border": 1
        }
      },
      {
        "box": {
          "id": "obj-3",
          "maxclass": "panel",
          "patching_rect": [ 10.0, 505.0, 520.0, 45.0 ],
          "numinlets": 1,
          "numoutlets": 0,
          "background": 1,
          "mode": 0,
          "bgcolor": [ 0.88, 0.88, 0.88, 1.0 ],
          "bordercolor": [ 0.6, 0.6, 0.6, 1.0 ],
          "border": 1
        }
      },
      {
        "box": {
          "id": "obj-4",
          "maxclass": "panel",
          "patching_rect": [ 10.0, 560.0, 780.0, 75.0 ],
          "numinlets": 1,
          "numoutlets": 0,
          "background": 1,
          "mode": 0,
          "bgcolor": [ 0.88, 0.88, 0.88, 1.0 ],
          "bordercolor": [ 0.6, 0.6, 0.6, 1.0 ],
          "border": 1
        }
      },
      {
        "box": {
          "id": "obj-5",
          "maxclass": "comment",
          "patching_rect": [ 10.0, 10.0, 780.0, 20.0 ],
          "text": "Quillory receiver: shows every value that Quillory sends as OSC to UDP port 7400. In Quillory press Connect in the OSC column.",
          "numinlets": 1,
          "numoutlets": 0
        }
      },
      {
        "box": {
          "id": "obj-6",
          "maxclass": "newobj",
          "patching_rect": [ 10.0, 40.0, 110.0, 22.0 ],
          "text": "udpreceive 7400",
          "numinlets": 1,
          "numoutlets": 1,
          "outlettype": [ "" ]
        }
      },
      {
        "box": {
          "id": "obj-7",
          "maxclass": "comment",
          "patching_rect": [ 130.0, 40.0, 600.0, 20.0 ],
          "text": "udpreceive unpacks each bundle: one /COG/ message, then eighteen /EXP/ messages, one float each",
          "numinlets": 1,
          "numoutlets": 0
        }
      },
      {
        "box": {
          "id": "obj-8",
          "maxclass": "newobj",
          "patching_rect": [ 10.0, 80.0, 780.0, 35.0 ],
          "text": "route /COG/NEUTRAL /COG/PUSH /COG/PULL /COG/LIFT /COG/DROP /COG/LEFT /COG/RIGHT /COG/ROTATE_LEFT /COG/ROTATE_RIGHT /COG/ROTATE_CLOCKWISE /COG/ROTATE_COUNTER_CLOCKWISE /COG/ROTATE_FORWARDS /COG/ROTATE_REVERSE /COG/DISAPPEAR /COG/",
          "numinlets": 2,
          "numoutlets": 16,
          "outlettype": [ "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "" ]
        }
      },
      {
        "box": {
          "id": "obj-9",
          "maxclass": "message",
          "patching_rect": [ 10.0, 130.0, 150.0, 22.0 ],
          "text": "set NEUTRAL",
          "numinlets": 2,
          "numoutlets": 1,
          "outlettype": [ "" ]
        }
      },
      {
        "box": {
          "id": "obj-10",
          "maxclass": "message",
          "patching_rect": [ 166.0, 130.0, 150.0, 22.0 ],
          "text": "set PUSH",
          "numinlets": 2,
          "numoutlets": 1,
          "outlettype": [ "" ]
        }
      },
      {
        "box": {
          "id": "obj-11",
          "maxclass": "message",
          "patching_rect": [ 322.0, 130.0, 150.0, 22.0 ],
          "text": "set PULL",
          "numinlets": 2,
          "numoutlets": 1,
          "outlettype": [ "" ]
        }
      },
      {
        "box": {
          "id": "obj-12",
          "maxclass": "message",
          "patching_rect": [ 478.0, 130.0, 150.0, 22.0 ],
          "text": "set LIFT",
          "numinlets": 2,
          "numoutlets": 1,
          "outlettype": [ "" ]
        }
      },
      {
        "box": {
          "id": "obj-13",
          "maxclass": "message",
          "patching_rect": [ 634.0, 130.0, 150.0, 22.0 ],
          "text": "set DROP",
          "numinlets": 2,
          "numoutlets": 1,
          "outlettype": [ "" ]
        }
      },
      {
        "box": {
          "id": "obj-14",
          "maxclass": "message",
          "patching_rect": [ 10.0, 156.0, 150.0, 22.0 ],
          "text": "set LEFT",
          "numinlets": 2,
          "numoutlets": 1,
          "outlettype": [ "" ]
        }
      },
      {
        "box": {
          "id": "obj-15",
          "maxclass": "message",
          "patching_rect": [ 166.0, 156.0, 150.0, 22.0 ],
          "text": "set RIGHT",
          "numinlets": 2,
          "numoutlets": 1,
          "outlettype": [ "" ]
        }
      },
      {
        "box": {
          "id": "obj-16",
          "maxclass": "message",
          "patching_rect": [ 322.0, 156.0, 150.0, 22.0 ],
          "text": "set ROTATE_LEFT",
          "numinlets": 2,
          "numoutlets": 1,
          "outlettype": [ "" ]
        }
      },
      {
        "box": {
          "id": "obj-17",
          "maxclass": "message",
          "patching_rect": [ 478.0, 156.0, 150.0, 22.0 ],
          "text": "set ROTATE_RIGHT",
          "numinlets": 2,
          "numoutlets": 1,
          "outlettype": [ "" ]
        }
      },
      {
        "box": {
          "id": "obj-18",
          "maxclass": "message",
          "patching_rect": [ 634.0, 156.0, 150.0, 22.0 ],
          "text": "set ROTATE_CLOCKWISE",
          "numinlets": 2,
          "numoutlets": 1,
          "outlettype": [ "" ]
        }
      },
      {
        "box": {
          "id": "obj-19",
          "maxclass": "message",
          "patching_rect": [ 10.0, 182.0, 150.0, 22.0 ],
          "text": "set ROTATE_COUNTER_CLOCKWISE",
          "numinlets": 2,
          "numoutlets": 1,
          "outlettype": [ "" ]
        }
      },
      {
        "box": {
          "id": "obj-20",
          "maxclass": "message",
          "patching_rect": [ 166.0, 182.0, 150.0, 22.0 ],
          "text": "set ROTATE_FORWARDS",
          "numinlets": 2,
          "numoutlets": 1,
          "outlettype": [ "" ]
        }
      },
      {
        "box": {
          "id": "obj-21",
          "maxclass": "message",
          "patching_rect": [ 322.0, 182.0, 150.0, 22.0 ],
          "text": "set ROTATE_REVERSE",
          "numinlets": 2,
          "numoutlets": 1,
          "outlettype": [ "" ]
        }
      },
      {
        "box": {
          "id": "obj-22",
          "maxclass": "message",
          "patching_rect": [ 478.0, 182.0, 150.0, 22.0 ],
          "text": "set DISAPPEAR",
          "numinlets": 2,
          "numoutlets": 1,
          "outlettype": [ "" ]
        }
      },
      {
        "box": {
          "id": "obj-23",
          "maxclass": "message",
          "patching_rect": [ 634.0, 182.0, 150.0, 22.0 ],
          "text": "set",
          "numinlets": 2,
          "numoutlets": 1,
          "outlettype": [ "" ]
        }
      },
      {
        "box": {
          "id": "obj-24",
          "maxclass": "newobj",
          "patching_rect": [ 10.0, 230.0, 780.0, 50.0 ],
          "text": "route /EXP/WINK_LEFT /EXP/WINK_RIGHT /EXP/BLINK /EXP/LEFT_LID /EXP/RIGHT_LID /EXP/HORIEYE /EXP/LOOK_LEFT /EXP/LOOK_RIGHT /EXP/VERTEYE /EXP/LOOK_UP /EXP/LOOK_DOWN /EXP/SMILE /EXP/CLENCH /EXP/LAUGH /EXP/SMIRK_LEFT /EXP/SMIRK_RIGHT /EXP/FURROW /EXP/EYEBROW",
          "numinlets": 2,
          "numoutlets": 19,
          "outlettype": [ "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "" ]
        }
      },
      {
        "box": {
          "id": "obj-25",
          "maxclass": "comment",
          "patching_rect": [ 550.0, 325.0, 150.0, 20.0 ],
          "text": "Mental Commands",
          "numinlets": 1,
          "numoutlets": 0,
          "fontface": 1
        }
      },
      {
        "box": {
          "id": "obj-26",
          "maxclass": "message",
          "patching_rect": [ 550.0, 355.0, 230.0, 22.0 ],
          "text": "",
          "numinlets": 2,
          "numoutlets": 1,
          "outlettype": [ "" ]
        }
      },
      {
        "box": {
          "id": "obj-27",
          "maxclass": "comment",
          "patching_rect": [ 550.0, 390.0, 50.0, 20.0 ],
          "text": "Power:",
          "numinlets": 1,
          "numoutlets": 0
        }
      },
      {
        "box": {
          "id": "obj-28",
          "maxclass": "flonum",
          "patching_rect": [ 600.0, 390.0, 80.0, 22.0 ],
          "numinlets": 1,
          "numoutlets": 2,
          "outlettype": [ "", "bang" ],
          "parameter_enable": 0,
          "format": 6
        }
      },
      {
        "box": {
          "id": "obj-29",
          "maxclass": "comment",
          "patching_rect": [ 20.0, 325.0, 150.0, 20.0 ],
          "text": "Facial Expressions",
          "numinlets": 1,
          "numoutlets": 0,
          "fontface": 1
        }
      },
      {
        "box": {
          "id": "obj-30",
          "maxclass": "comment",
          "patching_rect": [ 200.0, 350.0, 80.0, 20.0 ],
          "text": "Blink",
          "numinlets": 1,
          "numoutlets": 0
        }
      },
      {
        "box": {
          "id": "obj-31",
          "maxclass": "toggle",
          "patching_rect": [ 285.0, 350.0, 20.0, 20.0 ],
          "numinlets": 1,
          "numoutlets": 1,
          "outlettype": [ "int" ],
          "parameter_enable": 0
        }
      },
      {
        "box": {
          "id": "obj-32",
          "maxclass": "comment",
          "patching_rect": [ 20.0, 375.0, 80.0, 20.0 ],
          "text": "Wink Left",
          "numinlets": 1,
          "numoutlets": 0
        }
      },
      {
        "box": {
          "id": "obj-33",
          "maxclass": "toggle",
          "patching_rect": [ 105.0, 375.0, 20.0, 20.0 ],
          "numinlets": 1,
          "numoutlets": 1,
          "outlettype": [ "int" ],
          "parameter_enable": 0
        }
      },
      {
        "box": {
          "id": "obj-34",
          "maxclass": "comment",
          "patching_rect": [ 280.0, 375.0, 80.0, 20.0 ],
          "text": "Wink Right",
          "numinlets": 1,
          "numoutlets": 0
        }
      },
      {
        "box": {
          "id": "obj-35",
          "maxclass": "toggle",
          "patching_rect": [ 365.0, 375.0, 20.0, 20.0 ],
          "numinlets": 1,
          "numoutlets": 1,
          "outlettype": [ "int" ],
          "parameter_enable": 0
        }
      },
      {
        "box": {
          "id": "obj-36",
          "maxclass": "comment",
          "patching_rect": [ 20.0, 400.0, 80.0, 20.0 ],
          "text": "Look Left",
          "numinlets": 1,
          "numoutlets": 0
        }
      },
      {
        "box": {
          "id": "obj-37",
          "maxclass": "toggle",
          "patching_rect": [ 105.0, 400.0, 20.0, 20.0 ],
          "numinlets": 1,
          "numoutlets": 1,
          "outlettype": [ "int" ],
          "parameter_enable": 0
        }
      },
      {
        "box": {
          "id": "obj-38",
          "maxclass": "comment",
          "patching_rect": [ 280.0, 400.0, 80.0, 20.0 ],
          "text": "Look Right",
          "numinlets": 1,
          "numoutlets": 0
        }
      },
      {
        "box": {
          "id": "obj-39",
          "maxclass": "toggle",
          "patching_rect": [ 365.0, 400.0, 20.0, 20.0 ],
          "numinlets": 1,
          "numoutlets": 1,
          "outlettype": [ "int" ],
          "parameter_enable": 0
        }
      },
      {
        "box": {
          "id": "obj-40",
          "maxclass": "comment",
          "patching_rect": [ 20.0, 425.0, 80.0, 20.0 ],
          "text": "Look Up",
          "numinlets": 1,
          "numoutlets": 0
        }
      },
      {
        "box": {
          "id": "obj-41",
          "maxclass": "toggle",
          "patching_rect": [ 105.0, 425.0, 20.0, 20.0 ],
          "numinlets": 1,
          "numoutlets": 1,
          "outlettype": [ "int" ],
          "parameter_enable": 0
        }
      },
      {
        "box": {
          "id": "obj-42",
          "maxclass": "comment",
          "patching_rect": [ 280.0, 425.0, 80.0, 20.0 ],
          "text": "Look Down",
          "numinlets": 1,
          "numoutlets": 0
        }
      },
      {
        "box": {
          "id": "obj-43",
          "maxclass": "toggle",
          "patching_rect": [ 365.0, 425.0, 20.0, 20.0 ],
          "numinlets": 1,
          "numoutlets": 1,
          "outlettype": [ "int" ],
          "parameter_enable": 0
        }
      },
      {
        "box": {
          "id": "obj-44",
          "maxclass": "comment",
          "patching_rect": [ 20.0, 448.0, 80.0, 20.0 ],
          "text": "Left Lid",
          "numinlets": 1,
          "numoutlets": 0
        }
      },
      {
        "box": {
          "id": "obj-45",
          "maxclass": "flonum",
          "patching_rect": [ 105.0, 448.0, 70.0, 22.0 ],
          "numinlets": 1,
          "numoutlets": 2,
          "outlettype": [ "", "bang" ],
          "parameter_enable": 0,
          "format": 6
        }
      },
      {
        "box": {
          "id": "obj-46",
          "maxclass": "comment",
          "patching_rect": [ 280.0, 448.0, 80.0, 20.0 ],
          "text": "Right Lid",
          "numinlets": 1,
          "numoutlets": 0
        }
      },
      {
        "box": {
          "id": "obj-47",
          "maxclass": "flonum",
          "patching_rect": [ 365.0, 448.0, 70.0, 22.0 ],
          "numinlets": 1,
          "numoutlets": 2,
          "outlettype": [ "", "bang" ],
          "parameter_enable": 0,
          "format": 6
        }
      },
      {
        "box": {
          "id": "obj-48",
          "maxclass": "comment",
          "patching_rect": [ 20.0, 470.0, 80.0, 20.0 ],
          "text": "Horizontal",
          "numinlets": 1,
          "numoutlets": 0
        }
      },
      {
        "box": {
          "id": "obj-49",
          "maxclass": "flonum",
          "patching_rect": [ 105.0, 470.0, 70.0, 22.0 ],
          "numinlets": 1,
          "numoutlets": 2,
          "outlettype": [ "", "bang" ],
          "parameter_enable": 0,
          "format": 6
        }
      },
      {
        "box": {
          "id": "obj-50",
          "maxclass": "comment",
          "patching_rect": [ 280.0, 470.0, 80.0, 20.0 ],
          "text": "Vertical",
          "numinlets": 1,
          "numoutlets": 0
        }
      },
      {
        "box": {
          "id": "obj-51",
          "maxclass": "flonum",
          "patching_rect": [ 365.0, 470.0, 70.0, 22.0 ],
          "numinlets": 1,
          "numoutlets": 2,
          "outlettype": [ "", "bang" ],
          "parameter_enable": 0,
          "format": 6
        }
      },
      {
        "box": {
          "id": "obj-52",
          "maxclass": "comment",
          "patching_rect": [ 20.0, 515.0, 80.0, 20.0 ],
          "text": "Surprise",
          "numinlets": 1,
          "numoutlets": 0
        }
      },
      {
        "box": {
          "id": "obj-53",
          "maxclass": "flonum",
          "patching_rect": [ 105.0, 515.0, 70.0, 22.0 ],
          "numinlets": 1,
          "numoutlets": 2,
          "outlettype": [ "", "bang" ],
          "parameter_enable": 0,
          "format": 6
        }
      },
      {
        "box": {
          "id": "obj-54",
          "maxclass": "comment",
          "patching_rect": [ 280.0, 515.0, 80.0, 20.0 ],
          "text": "Frown",
          "numinlets": 1,
          "numoutlets": 0
        }
      },
      {
        "box": {
          "id": "obj-55",
          "maxclass": "flonum",
          "patching_rect": [ 365.0, 515.0, 70.0, 22.0 ],
          "numinlets": 1,
          "numoutlets": 2,
          "outlettype": [ "", "bang" ],
          "parameter_enable": 0,
          "format": 6
        }
      },
      {
        "box": {
          "id": "obj-56",
          "maxclass": "comment",
          "patching_rect": [ 20.0, 567.0, 100.0, 20.0 ],
          "text": "Smile",
          "numinlets": 1,
          "numoutlets": 0
        }
      },
      {
        "box": {
          "id": "obj-57",
          "maxclass": "flonum",
          "patching_rect": [ 20.0, 595.0, 80.0, 22.0 ],
          "numinlets": 1,
          "numoutlets": 2,
          "outlettype": [ "", "bang" ],
          "parameter_enable": 0,
          "format": 6
        }
      },
      {
        "box": {
          "id": "obj-58",
          "maxclass": "comment",
          "patching_rect": [ 148.0, 567.0, 100.0, 20.0 ],
          "text": "Clench",
          "numinlets": 1,
          "numoutlets": 0
        }
      },
      {
        "box": {
          "id": "obj-59",
          "maxclass": "flonum",
          "patching_rect": [ 148.0, 595.0, 80.0, 22.0 ],
          "numinlets": 1,
          "numoutlets": 2,
          "outlettype": [ "", "bang" ],
          "parameter_enable": 0,
          "format": 6
        }
      },
      {
        "box": {
          "id": "obj-60",
          "maxclass": "comment",
          "patching_rect": [ 404.0, 567.0, 100.0, 20.0 ],
          "text": "Smirk Left",
          "numinlets": 1,
          "numoutlets": 0
        }
      },
      {
        "box": {
          "id": "obj-61",
          "maxclass": "flonum",
          "patching_rect": [ 404.0, 595.0, 80.0, 22.0 ],
          "numinlets": 1,
          "numoutlets": 2,
          "outlettype": [ "", "bang" ],
          "parameter_enable": 0,
          "format": 6
        }
      },
      {
        "box": {
          "id": "obj-62",
          "maxclass": "comment",
          "patching_rect": [ 532.0, 567.0, 100.0, 20.0 ],
          "text": "Smirk Right",
          "numinlets": 1,
          "numoutlets": 0
        }
      },
      {
        "box": {
          "id": "obj-63",
          "maxclass": "flonum",
          "patching_rect": [ 532.0, 595.0, 80.0, 22.0 ],
          "numinlets": 1,
          "numoutlets": 2,
          "outlettype": [ "", "bang" ],
          "parameter_enable": 0,
          "format": 6
        }
      },
      {
        "box": {
          "id": "obj-64",
          "maxclass": "comment",
          "patching_rect": [ 660.0, 567.0, 100.0, 20.0 ],
          "text": "Laugh",
          "numinlets": 1,
          "numoutlets": 0
        }
      },
      {
        "box": {
          "id": "obj-65",
          "maxclass": "flonum",
          "patching_rect": [ 660.0, 595.0, 80.0, 22.0 ],
          "numinlets": 1,
          "numoutlets": 2,
          "outlettype": [ "", "bang" ],
          "parameter_enable": 0,
          "format": 6
        }
      }
    ],
    "lines": [
      {
        "patchline": {
          "source": [ "obj-6", 0 ],
          "destination": [ "obj-8", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 15 ],
          "destination": [ "obj-24", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 0 ],
          "destination": [ "obj-9", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-9", 0 ],
          "destination": [ "obj-26", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 0 ],
          "destination": [ "obj-28", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 1 ],
          "destination": [ "obj-10", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-10", 0 ],
          "destination": [ "obj-26", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 1 ],
          "destination": [ "obj-28", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 2 ],
          "destination": [ "obj-11", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-11", 0 ],
          "destination": [ "obj-26", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 2 ],
          "destination": [ "obj-28", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 3 ],
          "destination": [ "obj-12", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-12", 0 ],
          "destination": [ "obj-26", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 3 ],
          "destination": [ "obj-28", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 4 ],
          "destination": [ "obj-13", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-13", 0 ],
          "destination": [ "obj-26", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 4 ],
          "destination": [ "obj-28", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 5 ],
          "destination": [ "obj-14", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-14", 0 ],
          "destination": [ "obj-26", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 5 ],
          "destination": [ "obj-28", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 6 ],
          "destination": [ "obj-15", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-15", 0 ],
          "destination": [ "obj-26", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 6 ],
          "destination": [ "obj-28", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 7 ],
          "destination": [ "obj-16", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-16", 0 ],
          "destination": [ "obj-26", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 7 ],
          "destination": [ "obj-28", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 8 ],
          "destination": [ "obj-17", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-17", 0 ],
          "destination": [ "obj-26", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 8 ],
          "destination": [ "obj-28", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 9 ],
          "destination": [ "obj-18", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-18", 0 ],
          "destination": [ "obj-26", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 9 ],
          "destination": [ "obj-28", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 10 ],
          "destination": [ "obj-19", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-19", 0 ],
          "destination": [ "obj-26", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 10 ],
          "destination": [ "obj-28", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 11 ],
          "destination": [ "obj-20", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-20", 0 ],
          "destination": [ "obj-26", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 11 ],
          "destination": [ "obj-28", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 12 ],
          "destination": [ "obj-21", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-21", 0 ],
          "destination": [ "obj-26", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 12 ],
          "destination": [ "obj-28", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 13 ],
          "destination": [ "obj-22", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-22", 0 ],
          "destination": [ "obj-26", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 13 ],
          "destination": [ "obj-28", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 14 ],
          "destination": [ "obj-23", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-23", 0 ],
          "destination": [ "obj-26", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-8", 14 ],
          "destination": [ "obj-28", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-24", 2 ],
          "destination": [ "obj-31", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-24", 0 ],
          "destination": [ "obj-33", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-24", 1 ],
          "destination": [ "obj-35", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-24", 6 ],
          "destination": [ "obj-37", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-24", 7 ],
          "destination": [ "obj-39", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-24", 9 ],
          "destination": [ "obj-41", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-24", 10 ],
          "destination": [ "obj-43", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-24", 3 ],
          "destination": [ "obj-45", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-24", 4 ],
          "destination": [ "obj-47", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-24", 5 ],
          "destination": [ "obj-49", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-24", 8 ],
          "destination": [ "obj-51", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-24", 17 ],
          "destination": [ "obj-53", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-24", 16 ],
          "destination": [ "obj-55", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-24", 11 ],
          "destination": [ "obj-57", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-24", 12 ],
          "destination": [ "obj-59", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-24", 14 ],
          "destination": [ "obj-61", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-24", 15 ],
          "destination": [ "obj-63", 0 ]
        }
      },
      {
        "patchline": {
          "source": [ "obj-24", 13 ],
          "destination": [ "obj-65", 0 ]
        }
      }
    ]
  }
}
