// Loaded into each test file's process (node --import … --test): a process that ends with status
// 0 before its tests have (a process.exit in a test or in the code under test) fails, rather than
// counting as the file's one passed test.
import { after } from 'node:test';

if (process.env.NODE_TEST_CONTEXT) {
  let ended = false;
  after(() => {
    ended = true;
  });
  process.on('exit', (code) => {
    if (ended || code !== 0) return;
    console.error('node_test_ends: the test process exited before its tests had ended');
    process.exit(1);
  });
}
