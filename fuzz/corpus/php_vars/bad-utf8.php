<?php
$host = "hÿþost";
$pass = 'Ã';
