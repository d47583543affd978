<?php
// Router for PHP's built-in server (php -S HOST:PORT router.php): every request goes to index.php,
// which serves the page's own URL and the download form "/<code>/<name>".
const ORVEN_BASE = '';
require __DIR__ . '/index.php';
