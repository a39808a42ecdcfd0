// The include-direction check finds each kind of fault in a small tree.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { violations } from '../../tools/check_includes.mjs';

const clean = {
  'common/url.hpp': '#include <string>\n',
  'os/os.hpp': '#include "common/url.hpp"\n',
  'framework/app.hpp': '#include "os/os.hpp"\n#include "framework/window.hpp"\n',
  'framework/gtk/app.cpp': '#include <gtk/gtk.h>\n#include <webkit2/webkit2.h>\n#include "framework/app.hpp"\n',
  'file_viewer/commands.cpp': '#include "file_viewer/payload.hpp"\n#include "config/hosts.hpp"\n#include "framework/app.hpp"\n',
  'shell/run.cpp': '#include "file_viewer/register.hpp"\n#include "local.hpp"\n',
  'main.cpp': '#include "shell/run.hpp"\n#include "framework/gtk/gtk_platform.hpp"\n',
};

const tree = (extra) => new Map(Object.entries({ ...clean, ...extra }));

test('a tree whose includes point one way passes', () => {
  assert.deepEqual(violations(tree({})), []);
});

test('each fault is reported', () => {
  const cases = [
    [{ 'common/bad.hpp': '#include "os/os.hpp"\n' }, 'common/bad.hpp: common must not include os/os.hpp'],
    [{ 'os/bad.cpp': '  #  include "framework/app.hpp"\n' }, 'os/bad.cpp: os must not include framework/app.hpp'],
    [{ 'framework/bad.cpp': '#include "framework/gtk/x11.hpp"\n' },
     'framework/bad.cpp: framework must not include framework/gtk/x11.hpp'],
    [{ 'framework/headless/bad.cpp': '#include "framework/gtk/x11.hpp"\n' },
     'framework/headless/bad.cpp: framework/headless must not include framework/gtk/x11.hpp'],
    [{ 'file_viewer/bad.cpp': '#include "os/fake/fake_os.hpp"\n' },
     'file_viewer/bad.cpp: file_viewer must not include os/fake/fake_os.hpp'],
    [{ 'os/fake/bad.cpp': '#include "os/posix/posix_signature.hpp"\n' },
     'os/fake/bad.cpp: os/fake must not include the platform header os/posix/posix_signature.hpp'],
    [{ 'shell/bad.cpp': '#include "file_viewer/file_state.hpp"\n' },
     'shell/bad.cpp: file_viewer/file_state.hpp is not a public header of file_viewer'],
    [{ 'main.cpp': '#include "shell/setup.hpp"\n' }, 'main.cpp: shell/setup.hpp is not a public header of shell'],
    [{ 'shell/bad.cpp': '#include <gtk/gtk.h>\n' }, 'shell/bad.cpp: toolkit header <gtk/gtk.h>'],
    [{ 'framework/bad.cpp': '#include <glib-object.h>\n' }, 'framework/bad.cpp: toolkit header <glib-object.h>'],
    [{ 'mystery/x.cpp': '#include "common/url.hpp"\n' }, 'mystery/x.cpp: folder mystery is not in the layer table'],
    [{ 'config/bad.cpp': '#include "overlay/register.hpp"\n', 'overlay/register.cpp': '#include "config/hosts.hpp"\n' },
     'cycle: config -> overlay -> config'],
  ];
  for (const [extra, expected] of cases) {
    const found = violations(tree(extra));
    assert.ok(found.includes(expected), `${expected}\nfound: ${found.join('\n')}`);
  }
});
